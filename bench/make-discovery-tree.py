#!/usr/bin/env python3
"""Makes the first-show search's benchmark tree: TREE with about FOLDERS folders in 50
branches of leaves, and one host executable in the last leaf, found last.
  make-discovery-tree.py TREE FOLDERS"""
import os
import sys

tree, total = sys.argv[1], int(sys.argv[2])
branches = 50
per = max(1, (total - branches) // branches)
for b in range(branches):
    for leaf in range(per):
        os.makedirs(os.path.join(tree, f"branch{b:02d}", f"leaf{leaf:04d}"))
open(os.path.join(tree, "branch49", f"leaf{per - 1:04d}", "Quillmere.exe"), "wb").write(b"MZ")
