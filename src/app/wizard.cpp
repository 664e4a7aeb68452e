/*
 * Runs the setup dialogue top to bottom: ask for the address, poll it once, save the
 * configuration, then offer the logon task. The poll only informs, since its failure is printed
 * and the save goes ahead. The save comes before the last question, so whatever happens there
 * finds the configuration already written.
 */
#include "app/wizard.hpp"

#include <memory>
#include <string>
#include <variant>

#include "app/console.hpp"
#include "app/exit.hpp"
#include "app/fetch_status.hpp"
#include "app/logon_start.hpp"
#include "core/config_text.hpp"
#include "core/logon_texts.hpp"
#include "core/shown_text.hpp"
#include "core/text.hpp"
#include "platform/http.hpp"
#include "platform/platform.hpp"

namespace ostrel {

namespace {

// Lower-casing the answer and looking for 'y' comes to this: no character
// other than 'Y' has a lower-case form that starts with 'y'.
bool is_yes(std::string_view answer) { return !answer.empty() && (answer.front() == 'y' || answer.front() == 'Y'); }

}  // namespace

std::string read_line(std::string_view prompt) {
    print_out(prompt);
    show_printed();  // the prompt is on screen before the answer is read
    const platform::Result<std::string> line = platform::read_stdin_line();
    // The lines below rely on this call not returning, because a failed result holds no value to
    // trim.
    if (!line.ok()) fail_unrecoverable("Failed to read from standard input", line.error().description);
    return std::string(trim_whitespace(line.value()));
}

Config run_setup_wizard(const std::string& path, const KeptKeys& kept, std::string_view rest) {
    print_out("--- Ostrel Tray Setup Wizard ---\n");
    // Made before the first question, so a failure here comes before the user has typed anything.
    const auto client = platform::create_http_client();
    if (!client.ok()) fail_unrecoverable("Failed to create HTTP client", client.error().description);

    const std::string typed = read_line("Enter router backend address [e.g., 192.168.1.50:4000]: ");
    if (typed.empty()) refuse("Error: You must provide the router backend address.\n");
    const std::string address = normalize_url(typed);

    // The mask is for the screen only: the poll and the save get the address with its password.
    print_out("Testing " + mask_password(address + "/router/status") + " ... ");
    const PollOutcome outcome = fetch_status(*client.value(), address);
    if (const auto* document = std::get_if<RouterStatusDto>(&outcome)) {
        print_out("OK (" + std::to_string(document->backends.size()) + " backend(s) reported)\n");
    } else {
        print_out("failed: " + std::get<PollFailure>(outcome).text +
                  "\nSaving the address anyway; the tray will keep retrying.\n");
    }

    // The configuration returned at the end is the one save_config gives back, not the one built
    // here.
    const Config config = save_config(path, Config{address, kept.notifications, kept.plain_icons}, rest);
    print_out("\nConfiguration successfully saved to " + path + "\n\n");

#ifdef _WIN32
    const std::string answer = read_line(task_question);
#else
    const std::string answer = read_line(autostart_question);
#endif
    // An empty answer, or one that starts with another letter, counts as no.
    if (is_yes(answer)) install_task();
    return config;
}

}  // namespace ostrel
