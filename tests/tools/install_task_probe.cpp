// Creates the logon task as the wizard's yes answer does, so the end-to-end
// tests can drive the creation without a router or a configuration.
#include "app/exit.hpp"
#include "win_service.hpp"

int main() {
    try {
        win_service::install_task();
        return 0;
    } catch (const ostrel::ExitRequest& exit) {
        return exit.code;
    }
}
