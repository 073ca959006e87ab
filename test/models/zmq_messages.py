"""Prints the raw transactions and ids that src/test/zmq/zmq_notification_interface_tests.cpp pins
as "rawtx" and "hashtx" bodies, from the transaction model in txmodel.py.

Usage: python3 test/models/zmq_messages.py
"""
from txmodel import *

# No witness: one input spending 11..11:1, one output of 5000 to OP_1, lock time 0.
ins_a = [(bytes([0x11] * 32), 1, b'', 0xffffffff)]
outs_a = [(5000, bytes([0x51]))]
a = ser_tx(2, ins_a, outs_a, 0)
print('nowit', a.hex()); print('nowit txid', txid_hex(a))
# Witness: one input spending 22..22:0 with the stack [ab cd], one output of 10000 to OP_1, lock time 7.
ins_b = [(bytes([0x22] * 32), 0, b'', 0xfffffffd)]
outs_b = [(10000, bytes([0x51]))]
bw = ser_tx(2, ins_b, outs_b, 7, [[bytes([0xab, 0xcd])]], True)
bn = ser_tx(2, ins_b, outs_b, 7, [[bytes([0xab, 0xcd])]], False)
print('wit', bw.hex()); print('wit txid', txid_hex(bn))
