#include "app/watch_loop.hpp"

#include "app/exit.hpp"

namespace ostrel {

void run_watch_loop(const std::string&) { fail_unrecoverable("Watch loop", "not built yet"); }

}  // namespace ostrel
