"""The benchmark's servers, tools, machine facts and report, shared by
bench.py and profile.py."""
