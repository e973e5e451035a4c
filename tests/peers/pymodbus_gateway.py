#!/usr/bin/python3
"""An independent Modbus peer standing in for the gateway: a pymodbus RTU-framer server over TCP.

Usage: /usr/bin/python3 pymodbus_gateway.py registers.json

Serves unit 1 holding registers from a JSON object {"address": value, ...} (decimal address and value,
as `veyra-bmu-sim --dump-registers` prints them) on 127.0.0.1 at a free port, prints that port alone
on the first line of standard output once the server listens, and exits by itself after 120 s.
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


async def serve(registers, port):
    # zero_mode: register N is block index N (pymodbus otherwise shifts by one).
    slave = ModbusSlaveContext(hr=ModbusSparseDataBlock(registers), zero_mode=True)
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
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    registers = load_registers(sys.argv[1])
    logging.getLogger().setLevel(logging.WARNING)
    # Whatever happens to the event loop, never outlive the bound lifetime.
    guard = threading.Timer(LIFETIME_S + 5, lambda: os._exit(0))
    guard.daemon = True
    guard.start()
    asyncio.run(serve(registers, free_port()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
