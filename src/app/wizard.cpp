#include "app/wizard.hpp"

#include "app/exit.hpp"

namespace ostrel {

std::string read_line(std::string_view) { return {}; }

Config run_setup_wizard(const std::string&) {
    fail_unrecoverable("Setup wizard", "not built yet");
}

}  // namespace ostrel
