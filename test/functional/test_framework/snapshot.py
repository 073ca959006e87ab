"""What the snapshot tests share: the height of the snapshot entry and a source node beside an empty one."""

from .test_framework import VessaroTestFramework

# The highest regtest snapshot entry of the chain parameters (where "rollback" goes): block 299 of the cached chain.
SNAPSHOT_HEIGHT = 299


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
