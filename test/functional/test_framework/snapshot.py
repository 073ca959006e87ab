"""What the snapshot tests share: the height of the snapshot entry, a source node beside an empty one, and the
copying of the source's headers that a snapshot's base must be among before it loads."""

from .test_framework import VessaroTestFramework

# The highest regtest snapshot entry of the chain parameters (where "rollback" goes): block 299 of the cached chain.
SNAPSHOT_HEIGHT = 299


def copy_headers(source, node, last_height):
    """Submits the source's block headers from height 1 up to last_height to node, in order."""
    for height in range(1, last_height + 1):
        node.submitheader(source.getblockheader(source.getblockhash(height), False))


class SnapshotSourceTest(VessaroTestFramework):
    """Node 0 holds the cached chain to dump a snapshot from; node 1 starts empty, with EMPTY_NODE_ARGS."""

    EMPTY_NODE_ARGS = []

    def set_test_params(self):
        self.num_nodes = 2
        self.setup_clean_chain = False

    def setup_nodes(self):
        self.add_nodes(1)
        self.setup_clean_chain = True
        self.add_nodes(1, [list(self.EMPTY_NODE_ARGS)])
        self.start_nodes()
