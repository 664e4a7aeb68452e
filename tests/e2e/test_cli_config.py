"""The command line and the configuration file, on both builds."""

import pytest

ABOUT = "System tray companion for a remote Ostrel (polls /router/status)"
FLAG_HELP = {
    "wine": {
        "--daemon": "Run in daemon mode (non-interactive, used by systemd / Task Scheduler)",
        "--configure": "Re-run the setup wizard (change the router address / reinstall the service)",
        "--start-service": "Start the installed service",
        "--uninstall": "Remove the logon start and end a running watcher (the configuration file stays)",
    },
    # The Linux build starts through an autostart entry and watches in the background.
    "native": {
        "--daemon": "Run in daemon mode (non-interactive, used by the autostart entry; writes a log file)",
        "--configure": "Re-run the setup wizard (change the router address / the autostart entry)",
        "--start-service": "Start the background watcher (--daemon) now, unless one already runs",
        "--uninstall": "Remove the autostart entry and end a running watcher (the configuration file stays)",
    },
}


@pytest.mark.parametrize("flag", ["--help", "-h"])
def test_help_lists_about_text_flags_and_version(program, flag):
    r = program.run([flag])
    assert (r.code, r.err) == (0, "")
    assert ABOUT in r.out and "--version" in r.out
    switches = [line.split(None, 1) for line in r.out.splitlines() if line.startswith("  --") and
                not line.startswith(("  --help", "  --version"))]
    assert {name: text for name, text in switches} == FLAG_HELP[program.kind]
    assert not program.config_dir.exists()


@pytest.mark.parametrize("flag", ["--version", "-V"])
def test_version(program, flag):
    r = program.run([flag])
    assert (r.code, r.out, r.err) == (0, "ostrel-tray 0.1.0\n", "")


@pytest.mark.parametrize("args", [["--bogus"], ["positional"], ["--daemon=yes"], ["--daemon", "-d"],
                                  ["--configure=1"], ["--", "x"]])
def test_malformed_command_line_exits_2_before_anything_else(program, args):
    r = program.run(args)
    assert r.code == 2
    assert r.out == ""
    assert "Run with --help for more information." in r.err
    assert not program.config_dir.exists()


def test_daemon_without_file_refuses(program):
    r = program.run(["--daemon"])
    assert r.code == 1
    assert r.out == ""
    assert r.err == (f"Error: Configuration file not found at {program.shown_config_path}.\n"
                     "Please run the application interactively at least once without '--daemon' "
                     "to complete setup.\n")
    assert program.config_dir.is_dir() and list(program.config_dir.iterdir()) == []


def test_daemon_and_configure_without_file_refuses_the_same_way(program):
    r = program.run(["--daemon", "--configure"])
    assert (r.code, r.out) == (1, "")
    assert r.err.startswith(f"Error: Configuration file not found at {program.shown_config_path}.\n")


def test_daemon_and_configure_with_file_neither_reads_it_nor_runs_the_wizard(program):
    program.write_config("this is not TOML")  # reading it would end with 101
    r = program.run(["--daemon", "--configure"])
    assert (r.code, r.out) == (1, "")
    assert r.err.startswith("Error: ") and "daemon" in r.err
    assert program.config_file.read_text() == "this is not TOML"


@pytest.mark.parametrize("content", [
    b"router_url = 5\n",
    b"",
    b"# only a comment\n",
    b"router_url = \"a\"\nrouter_url = \"b\"\n",
    b"router_url = \"unterminated\n",
    b"[section]\nrouter_url = \"http://h\"\n",
])
def test_unusable_toml_is_unrecoverable(program, content):
    program.write_config(content)
    r = program.run(["--daemon"])
    assert (r.code, r.out) == (101, "")
    assert r.err.startswith("Failed to parse config TOML: ") and r.err.endswith("\n")
    assert r.err.count("\n") == 1 or content  # the description may span lines


def test_config_that_is_not_utf8_cannot_be_read(program):
    program.write_config(b'router_url = "\xff"\n')
    r = program.run([])
    assert (r.code, r.out) == (101, "")
    assert r.err.startswith("Failed to read config file: ")


def test_config_path_that_is_a_folder_cannot_be_read(program):
    program.config_file.mkdir(parents=True)
    r = program.run(["--daemon"])
    assert (r.code, r.out) == (101, "")
    assert r.err.startswith("Failed to read config file: ")


@pytest.mark.parametrize("flags", [[], ["--daemon"]])
@pytest.mark.parametrize("content,url", [
    ('router_url = "{url}"\n', "{url}"),
    ("router_url = '{url}'\nextra = 1\n[table]\nkey = 'x'\n", "{url}"),
])
def test_file_present_starts_the_watch_loop_with_the_stored_address(program, router, flags, content, url):
    program.write_config(content.format(url=router.url))
    with program.start(flags) as running:
        lines = running.out.wait_for(1, timeout=30)
        assert lines[:1] == [f"Watching Ostrel at {url.format(url=router.url)}\n"]
        assert running.popen.poll() is None


def test_tray_without_a_display_says_what_failed_never_success(program, router, tmp_path):
    if program.kind == "native":
        pytest.skip("the native build has no notification area of its own to refuse it")
    program.write_config(f'router_url = "{router.url}"\n')
    program.env.pop("DISPLAY", None)  # Wine then can create no window at all
    r = program.run(["--daemon"])
    assert r.code == 101
    assert r.err == ("Failed to create tray icon: the system did not create the window for the icon "
                     "(no error code from the system)\n")


@pytest.mark.parametrize("key,value,found", [
    ("notifications", '"no"', 'string "no"'), ("notifications", "0", "integer `0`"),
    ("plain_icons", '"yes"', 'string "yes"'),
])
def test_a_switch_that_is_not_a_boolean_is_unrecoverable(program, key, value, found):
    program.write_config(f'router_url = "http://127.0.0.1:9"\n{key} = {value}\n')
    r = program.run(["--daemon"])
    assert (r.code, r.out) == (101, "")
    assert r.err == f"Failed to parse config TOML: invalid type: {found}, expected a boolean\n"


def test_notifications_off_still_watches(program, router):
    program.write_config(f'router_url = "{router.url}"\nnotifications = false\n')
    with program.start([]) as running:
        assert running.out.wait_for(2, 30) == [f"Watching Ostrel at {router.url}\n", f"Router [{router.url}] status OK\n"]
