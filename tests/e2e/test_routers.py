"""Several routers in one watch: each on its own cycle, with its own lines."""

from __future__ import annotations

from fake_router import FakeRouter, Reply, status_body

FINE = Reply(body=status_body([("http://b1", True, 0), ("http://b2", True, 0)]))
ALL_OFFLINE = Reply(body=status_body([("http://c1", False, 0), ("http://c2", False, 4)]))


def config(first: str, *more: tuple[str, str]) -> str:
    tables = "".join(f'\n[[routers]]\nurl = "{url}"\nname = "{name}"\n' for url, name in more)
    return f'router_url = "{first}"\n' + tables


def test_three_routers_each_on_its_own_cycle(program):
    with FakeRouter(FINE) as fine, FakeRouter(ALL_OFFLINE) as offline, FakeRouter(Reply(hang=True)) as slow:
        program.write_config(config(fine.url, (offline.url, "offline"), (slow.url, "slow")))
        with program.start([]) as run:
            out = run.out.wait_for(5, 20)
            # The slow router's second request comes after its 3 s limit and
            # its own pause; the quick ones have not waited for it meanwhile.
            assert slow.wait_for_requests(2, 30)
            quick = len(fine.requests)
            err = run.err.wait_for(1, 10)
    assert out[:3] == [f"Watching Ostrel at {url}\n" for url in (fine.url, offline.url, slow.url)]
    assert sorted(out[3:5]) == sorted([f"Router [{fine.url}] status OK\n", f"Router [{offline.url}] status OK\n"])
    assert len(err) == 1 and err[0].startswith(f"Router [{slow.url}] status FAILED: ")
    assert quick >= 3, (quick, fine.request_times(), slow.request_times())


def test_a_table_that_cannot_be_used_is_told_and_left_out(program, router):
    router.set(FINE)
    program.write_config(config(router.url, (router.url, "again")))
    with program.start([]) as run:
        err = run.err.wait_for(1, 10)
        out = run.out.wait_for(2, 10)
    assert err == [f"Router left out: {program.shown_config_path}, line 4, column 7: "
                   f'`"{router.url}"` is watched already, as router_url; this router is left out\n']
    assert out == [f"Watching Ostrel at {router.url}\n", f"Router [{router.url}] status OK\n"]
