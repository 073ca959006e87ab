"""Prints the transactions, identifiers and sizes that src/test/primitives/transaction_tests.cpp pins,
from the transaction model in txmodel.py.

Usage: python3 test/models/gen_tx.py
"""
from txmodel import *
ins_a = [(bytes(range(32)), 5, bytes([1,2,3]), 0xfffffffe)]
outs_a = [(150000000, bytes.fromhex('76a914' + '11'*20 + '88ac')), (0, b'\x6a')]
a = ser_tx(1, ins_a, outs_a, 0x12345678)
print('A', a.hex()); print('A txid', txid_hex(a))
ins_b = [(bytes([0xaa]*32), 0, b'', 0xffffffff), (sha256(b'vessaro'), 1, b'', 0xfffffffd)]
wit_b = [[bytes([0x30, 0x44]) + bytes(range(10)), bytes([2]) + bytes([0x33]*32)], []]
outs_b = [(99999, bytes.fromhex('0014' + '22'*20))]
bw = ser_tx(2, ins_b, outs_b, 0, wit_b, True)
bn = ser_tx(2, ins_b, outs_b, 0, wit_b, False)
print('Bw', bw.hex()); print('Bn', bn.hex())
print('B txid', txid_hex(bn)); print('B wtxid', txid_hex(bw)); print('prev1', sha256(b'vessaro').hex())
print(len(bw), len(bn))
