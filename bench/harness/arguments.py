"""The arguments bench.py and profile.py share: the service executable, the
benchmark's programs and the folder for the results, with defaults in the
repository's build folder."""
import argparse
import os

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def bench_parser(description, preset_folder, out_folder):
    """A parser with --service (build/PRESET_FOLDER/orvane-helper-service),
    --tools (build/release/bench) and --out (build/OUT_FOLDER)."""
    parser = argparse.ArgumentParser(description=description,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--service",
                        default=os.path.join(ROOT, "build", preset_folder, "orvane-helper-service"))
    parser.add_argument("--tools", default=os.path.join(ROOT, "build/release/bench"))
    parser.add_argument("--out", default=os.path.join(ROOT, "build", out_folder))
    return parser
