#!/usr/bin/python3
"""A TCP proxy on 127.0.0.1 that makes a loopback service look far away, for scripts/bench.

Each --forward LISTEN:UPSTREAM pair listens on port LISTEN and relays every connection to
127.0.0.1:UPSTREAM, holding every chunk for --delay-ms in each direction (order kept, no limit on
the rate). The bytes are relayed as they are, so TLS passes through untouched.

A connection to the proxy is accepted at once by the kernel, whereas over a real network the
client's first byte could leave only after the connection's round trip. So the first chunk a
client sends on a connection is held for three one-way delays: the handshake's round trip plus
its own way. A new connection then costs what it costs over a network that far away.

Prints "ready" once every port listens; stops on SIGTERM or SIGINT.
"""

import argparse
import asyncio
import signal
import sys

CHUNK = 256 * 1024


async def relay(reader, writer, delay, first_delay):
    """Copies reader to writer, each chunk delayed; ends with a half-close."""
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue()

    async def deliver():
        while True:
            due, data = await queue.get()
            wait = due - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            try:
                if data is None:
                    if writer.can_write_eof():
                        writer.write_eof()
                    return
                writer.write(data)
                await writer.drain()
            except (ConnectionError, RuntimeError):
                return

    delivering = asyncio.create_task(deliver())
    pending = first_delay
    try:
        while True:
            data = await reader.read(CHUNK)
            queue.put_nowait((loop.time() + pending, data or None))
            pending = delay
            if not data:
                break
    except ConnectionError:
        queue.put_nowait((loop.time() + delay, None))
    await delivering


async def serve_connection(client_reader, client_writer, upstream, delay):
    try:
        upstream_reader, upstream_writer = await asyncio.open_connection("127.0.0.1", upstream)
    except OSError:
        client_writer.close()
        return
    await asyncio.gather(
        relay(client_reader, upstream_writer, delay, 3 * delay),
        relay(upstream_reader, client_writer, delay, delay),
        return_exceptions=True,
    )
    for writer in (client_writer, upstream_writer):
        writer.close()


async def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--forward", action="append", required=True, metavar="LISTEN:UPSTREAM")
    parser.add_argument("--delay-ms", type=float, default=25.0)
    args = parser.parse_args()
    delay = args.delay_ms / 1000.0

    servers = []
    for pair in args.forward:
        listen, upstream = (int(part) for part in pair.split(":"))

        async def handler(reader, writer, upstream=upstream):
            await serve_connection(reader, writer, upstream, delay)

        servers.append(await asyncio.start_server(handler, "127.0.0.1", listen))

    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for signum in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(signum, stop.set)
    print("ready", flush=True)
    await stop.wait()
    for server in servers:
        server.close()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except OSError as error:
        print(f"latency_proxy: {error}", file=sys.stderr)
        sys.exit(1)
