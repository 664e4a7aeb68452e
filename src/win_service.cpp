#include "win_service.hpp"

#include "app/exit.hpp"

namespace win_service {

void install_task() { ostrel::print_err("Error: logon task not built yet\n"); }
void start_task() { ostrel::print_err("Error: logon task not built yet\n"); }
void uninstall_task() { ostrel::print_err("Error: logon task not built yet\n"); }

}  // namespace win_service
