// Creates the logon task as the wizard's yes answer does, so the end-to-end
// tests can drive the creation without a router or a configuration.
#include "app/exit.hpp"
#include "app/logon_start.hpp"

int main() {
    try {
        ostrel::install_task();
        return 0;
    } catch (const ostrel::ExitRequest& exit) {
        return exit.code;
    }
}
