#!/usr/bin/env python3
"""Deployment information on a fresh regtest chain with a BLAKE2b fork height, a reduced-data expiry and the
"testdummy" deployment driven through started, locked in and active by blocks that signal bit 28. Every
expected state, count and signalling string comes from a small state machine run over the block versions
and times that the test reads from the headers; the REST endpoint answers the same objects."""

import http.client
import json

from test_framework.blocktools import ANYONE_CAN_SPEND_ADDRESS, REGTEST_GENESIS_TIME
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, rpc_port

FORK = 10
PERIOD = 144
THRESHOLD = 108
EXPIRY = REGTEST_GENESIS_TIME + 20 * 600
SPACING = 600


class DeploymentInfoTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.extra_args = [["-rest", "-testactivationheight=blake2b@%d" % FORK, "-rdtsexpiry=%d" % EXPIRY,
                            "-vbparams=testdummy:0:9223372036854775807"]]

    def rest(self, path):
        conn = http.client.HTTPConnection("127.0.0.1", rpc_port(0), timeout=30)
        conn.request("GET", path)
        response = conn.getresponse()
        return response.status, response.read()

    def mtp(self, height):
        window = sorted(self.times[max(0, height - 10):height + 1])
        return window[len(window) // 2]

    def signals(self, height):
        v = self.versions[height]
        return (v & 0xE0000000) == 0x20000000 and (v >> 28) & 1 == 1

    def state_of(self, height):
        """(state, since) of the block at `height`, from the periods before it."""
        state, since = "defined", 0
        for period in range(1, height // PERIOD + 1):
            last = period * PERIOD - 1
            start = period * PERIOD
            if state == "defined" and self.mtp(last) >= 0:
                state, since = "started", start
            elif state == "started" and sum(self.signals(h) for h in range(last - PERIOD + 1, last + 1)) >= THRESHOLD:
                state, since = "locked_in", start
            elif state == "locked_in":
                state, since = "active", start
        return state, since

    def run_test(self):
        node = self.nodes[0]
        for height in range(1, 3 * PERIOD + 3):
            node.setmocktime(REGTEST_GENESIS_TIME + height * SPACING)
            node.generatetoaddress(1, ANYONE_CAN_SPEND_ADDRESS)
        self.hashes = [node.getblockhash(h) for h in range(node.getblockcount() + 1)]
        headers = [node.getblockheader(h) for h in self.hashes]
        self.times = [h["time"] for h in headers]
        self.versions = [h["version"] for h in headers]

        for height in (0, FORK - 2, FORK - 1, 24, 25, PERIOD - 1, PERIOD, PERIOD + 50, 2 * PERIOD - 1, 2 * PERIOD,
                       3 * PERIOD - 1, 3 * PERIOD, 3 * PERIOD + 2):
            self.check_block(node, height)
        tip_info = node.getdeploymentinfo()
        assert_equal(tip_info, node.getdeploymentinfo(self.hashes[-1]))
        assert_equal(tip_info["deployments"]["testdummy"]["bip9"]["status"], "active")
        assert_equal(tip_info["deployments"]["testdummy"]["height"], 3 * PERIOD)
        status, body = self.rest("/rest/deploymentinfo.json")
        assert_equal(status, 200)
        assert_equal(json.loads(body), json.loads(json.dumps(tip_info)))
        status, body = self.rest("/rest/deploymentinfo/%s.json" % self.hashes[PERIOD])
        assert_equal(status, 200)
        assert_equal(json.loads(body)["height"], PERIOD)
        assert_equal(json.loads(body)["deployments"]["testdummy"]["bip9"]["status"], "started")
        assert_equal(self.rest("/rest/deploymentinfo/%s.json" % ("ab" * 32)), (400, b"Block not found\r\n"))
        assert_equal(self.rest("/rest/deploymentinfo/xyz.json")[0], 400)

    def check_block(self, node, height):
        info = node.getdeploymentinfo(self.hashes[height])
        assert_equal((info["hash"], info["height"]), (self.hashes[height], height))
        assert_equal(info["blake2b"], {"height": FORK, "active": height + 1 >= FORK})
        assert_equal(info["deployments"]["reduced_data"],
                     {"type": "flagday", "height": FORK, "expiry_time": EXPIRY,
                      "active": height + 1 >= FORK and self.mtp(height) < EXPIRY})
        current, since = self.state_of(height)
        following, following_since = self.state_of(height + 1)
        dummy = info["deployments"]["testdummy"]
        bip9 = {}
        if current in ("started", "locked_in"):
            bip9["bit"] = 28
        bip9.update({"start_time": 0, "timeout": 9223372036854775807, "min_activation_height": 0,
                     "status": current, "since": since, "status_next": following})
        if current in ("started", "locked_in"):
            first = height - height % PERIOD
            flags = [self.signals(h) for h in range(first, height + 1)]
            statistics = {"period": PERIOD, "period_start": first, "elapsed": len(flags), "count": sum(flags)}
            if current == "started":
                statistics["threshold"] = THRESHOLD
                statistics["possible"] = PERIOD - THRESHOLD >= len(flags) - sum(flags)
            bip9["statistics"] = statistics
            bip9["signalling"] = "".join("#" if f else "-" for f in flags)
        expected = {"type": "bip9"}
        if following == "active":
            expected["height"] = following_since
        expected["active"] = following == "active"
        expected["bip9"] = bip9
        assert_equal(dummy, expected)
        assert_equal(list(dummy["bip9"]), list(bip9))


if __name__ == "__main__":
    DeploymentInfoTest().main()
