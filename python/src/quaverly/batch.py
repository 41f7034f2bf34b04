"""Decodes many files on a Dask cluster, with a progress bar.

usage: python3 -m quaverly.batch IN... --out DIR [--scheduler ADDRESS] [--workers N]
                                 [--format npy|wav] [--dtype int16|float32] [--manifest PATH]
                                 [--no-gapless] [--no-resume] [--quiet]

Writes DIR/NAME.npy (or .wav) for every input and the manifest DIR/manifest.csv
(or PATH; a .json name writes JSON). Without --scheduler a LocalCluster of N
worker processes (default: one per core) runs on this machine. Exit status 0
when every input decoded, 7 when some failed, 2 for a usage error.
"""

from __future__ import annotations

import argparse
import sys
from typing import List, Optional


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(prog="python3 -m quaverly.batch",
                                     description="Decode MPEG audio files as Dask tasks.")
    parser.add_argument("inputs", nargs="+", metavar="IN", help="input files")
    parser.add_argument("--out", required=True, metavar="DIR", help="output folder")
    parser.add_argument("--scheduler", metavar="ADDRESS", help="a running scheduler, e.g. tcp://host:8786")
    parser.add_argument("--workers", type=int, metavar="N", help="local worker processes (default: cores)")
    parser.add_argument("--format", choices=("npy", "wav"), default="npy")
    parser.add_argument("--dtype", choices=("int16", "float32"), default="int16")
    parser.add_argument("--manifest", metavar="PATH", help="default: DIR/manifest.csv")
    parser.add_argument("--no-gapless", action="store_true", help="keep encoder delay and padding")
    parser.add_argument("--no-resume", action="store_true", help="decode every input again")
    parser.add_argument("--quiet", action="store_true", help="no progress bar or summary")
    args = parser.parse_args(argv)
    if args.workers is not None and args.workers < 1:
        parser.error("--workers needs a number of workers from 1 up")
    if args.scheduler and args.workers:
        parser.error("--workers starts a local cluster; --scheduler uses a running one")
    if args.format == "wav" and args.dtype != "int16":
        parser.error("WAV outputs are 16-bit: --format wav takes --dtype int16")

    from .dask import decode_files, progress_bar

    manifest = decode_files(args.inputs, out_dir=args.out, dtype=args.dtype, format=args.format,
                            client=args.scheduler, workers=args.workers, gapless=not args.no_gapless,
                            manifest=args.manifest, resume=not args.no_resume,
                            progress=None if args.quiet else progress_bar())
    failed = manifest[manifest["status"] != "ok"]
    if not args.quiet:
        for row in failed.itertuples():
            print(f"quaverly.batch: {row.path!r}: {row.error}", file=sys.stderr)
        skipped = int(manifest["skipped"].sum())
        print(f"quaverly.batch: {len(manifest) - len(failed)} decoded ({skipped} already done), "
              f"{len(failed)} failed", file=sys.stderr)
    return 7 if len(failed) else 0


if __name__ == "__main__":
    sys.exit(main())
