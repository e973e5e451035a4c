#!/usr/bin/python3
"""An independent Modbus peer standing in for the gateway: a pymodbus RTU-framer server over TCP.

Usage: /usr/bin/python3 pymodbus_gateway.py registers.json [bmu-log.txt]

Serves unit 1 holding registers from a JSON object {"address": value, ...} (decimal address and value,
as `veyra-bmu-sim --dump-registers` prints them) on 127.0.0.1 at a free port, prints that port alone
on the first line of standard output once the server listens, and exits by itself after 120 s.

With bmu-log.txt (one 30-byte record a line as hex, as `veyra-bmu-sim --dump-history 0:N` prints them)
it also serves the BMU's own history log the way the BMU hands it out: selector 0x05A0, command and
status 0x05A1 (0x8100 asks for the next 20 records; 0x8801 ready, 0x8802 for any other log), and the
65-register window 0x05A8 whose every read hands out the next page (page number, then 128 bytes).
"""

import asyncio
import json
import logging
import os
import socket
import sys
import threading

LIFETIME_S = 120

try:
    from pymodbus.datastore import ModbusServerContext, ModbusSlaveContext, ModbusSparseDataBlock
    from pymodbus.server import StartAsyncTcpServer
    from pymodbus.transaction import ModbusRtuFramer
except ImportError as error:  # python3-pymodbus (and python3-serial-asyncio) missing
    print(f"pymodbus is not available: {error}", file=sys.stderr, flush=True)
    sys.exit(77)


class HistoryLogBlock(ModbusSparseDataBlock):
    """The sparse registers, and the history window of the BMU's own log."""

    SELECTOR = 0x05A0
    STATUS = 0x05A1
    WINDOW = 0x05A8
    WINDOW_REGISTERS = 0x41
    COMMAND = 0x8100
    READY = 0x8801
    NOTHING_THERE = 0x8802
    RECORDS_PER_BLOCK = 20
    PAGES = 5
    PAGE_BYTES = 128

    def __init__(self, registers, records):
        self.records = records
        self.handed_out = 0
        self.selector = 0
        self.status = 0
        self.block = b""
        self.page = 0
        super().__init__(registers)

    def _in_history(self, address, count):
        return address < self.WINDOW + self.WINDOW_REGISTERS and address + count > self.SELECTOR

    def validate(self, address, count=1):
        if self._in_history(address, count):
            return address >= self.SELECTOR and address + count <= self.WINDOW + self.WINDOW_REGISTERS
        return super().validate(address, count)

    def setValues(self, address, values, use_as_default=False):
        if not hasattr(self, "page") or not self._in_history(address, len(values)):
            return super().setValues(address, values, use_as_default)
        for offset, value in enumerate(values):
            if address + offset == self.SELECTOR:
                self.selector = value
            elif address + offset == self.STATUS and value == self.COMMAND:
                self.page = 0
                if self.selector != 0:
                    self.status = self.NOTHING_THERE
                    continue
                first = self.handed_out
                self.handed_out += self.RECORDS_PER_BLOCK
                chosen = self.records[first : self.handed_out]
                self.block = b"".join(chosen).ljust(self.RECORDS_PER_BLOCK * 30, b"\0")
                self.status = self.READY
        return None

    def _window_register(self, index):
        if index == 0:
            return self.page
        if self.page < 1:
            return 0
        at = (self.page - 1) * self.PAGE_BYTES + 2 * (index - 1)
        pair = self.block[at : at + 2].ljust(2, b"\0")
        return pair[0] << 8 | pair[1]

    def getValues(self, address, count=1):
        if not self._in_history(address, count):
            return super().getValues(address, count)
        if address <= self.WINDOW < address + count:
            if self.status == self.READY and self.page < self.PAGES:
                self.page += 1
                if self.page == self.PAGES:
                    self.status = 0
            else:
                self.page = 0
        result = []
        for register in range(address, address + count):
            if register == self.SELECTOR:
                result.append(self.selector)
            elif register == self.STATUS:
                result.append(self.status)
            elif register < self.WINDOW:
                result.append(0)
            else:
                result.append(self._window_register(register - self.WINDOW))
        return result


def load_records(path):
    with open(path, encoding="ascii") as file:
        return [bytes.fromhex(line.strip()) for line in file if line.strip()]


def load_registers(path):
    with open(path, encoding="utf-8") as file:
        raw = json.load(file)
    registers = {int(address): int(value) for address, value in raw.items()}
    for address, value in registers.items():
        if not (0 <= address <= 0xFFFF and 0 <= value <= 0xFFFF):
            raise ValueError(f"register {address} = {value} is not 16 bits")
    return registers


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


async def serve(registers, records, port):
    # zero_mode: register N is block index N (pymodbus otherwise shifts by one).
    block = ModbusSparseDataBlock(registers) if records is None else HistoryLogBlock(registers, records)
    slave = ModbusSlaveContext(hr=block, zero_mode=True)
    context = ModbusServerContext(slaves={1: slave}, single=False)
    server = await StartAsyncTcpServer(
        context=context, framer=ModbusRtuFramer, address=("127.0.0.1", port), defer_start=True
    )
    task = asyncio.create_task(server.serve_forever())
    await asyncio.wait_for(asyncio.shield(server.serving), timeout=10)
    print(port, flush=True)
    try:
        await asyncio.wait_for(asyncio.shield(task), timeout=LIFETIME_S)
    except asyncio.TimeoutError:
        pass
    await server.shutdown()
    task.cancel()


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    registers = load_registers(sys.argv[1])
    records = load_records(sys.argv[2]) if len(sys.argv) == 3 else None
    logging.getLogger().setLevel(logging.WARNING)
    # Whatever happens to the event loop, never outlive the bound lifetime.
    guard = threading.Timer(LIFETIME_S + 5, lambda: os._exit(0))
    guard.daemon = True
    guard.start()
    asyncio.run(serve(registers, records, free_port()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
