"""`python3 -m pellix`: the pellix command."""
import sys

from pellix.cli import main

sys.exit(main())
