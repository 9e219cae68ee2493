"""The JSON Schemas of docs/ against what the agent really sends, and against
the examples of the README and the protocol document."""

import base64
import copy
import hashlib
import json
import os
import re
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import packagingtest  # noqa: E402

try:
    import jsonschema
except ImportError:
    print("SKIP: python3-jsonschema is not installed (scripts/setup installs it)")
    sys.exit(packagingtest.SKIP)

OPTIONS = {}


def load_schema(name):
    with open(os.path.join(OPTIONS["source"], "docs", name), encoding="utf-8") as file:
        schema = json.load(file)
    jsonschema.Draft202012Validator.check_schema(schema)
    return jsonschema.Draft202012Validator(schema)


def json_blocks(path):
    """Every ```json block of a Markdown file, parsed."""
    with open(path, encoding="utf-8") as file:
        text = file.read()
    return [json.loads(block) for block in re.findall(r"```json\n(.*?)```", text, re.S)]


def read_exactly(connection, count):
    data = b""
    while len(data) < count:
        chunk = connection.recv(count - len(data))
        if not chunk:
            raise ConnectionError("the agent closed the connection")
        data += chunk
    return data


def websocket_messages(port, count, deadline):
    """The first `count` text messages a WebSocket client gets on the port."""
    while True:
        try:
            connection = socket.create_connection(("127.0.0.1", port), timeout=5)
            break
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)  # the agent is still starting: poll until the deadline
    with connection:
        key = base64.b64encode(os.urandom(16)).decode()
        connection.sendall(("GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\n"
                            "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\n"
                            "Sec-WebSocket-Version: 13\r\n\r\n" % (port, key)).encode())
        response = b""
        while b"\r\n\r\n" not in response:
            response += read_exactly(connection, 1)
        accept = base64.b64encode(hashlib.sha1(
            (key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest()).decode()
        assert response.startswith(b"HTTP/1.1 101 "), response
        assert ("Sec-WebSocket-Accept: " + accept).encode() in response, response
        messages = []
        while len(messages) < count:
            first, second = read_exactly(connection, 2)
            length = second & 0x7F
            if length == 126:
                length = int.from_bytes(read_exactly(connection, 2), "big")
            elif length == 127:
                length = int.from_bytes(read_exactly(connection, 8), "big")
            payload = read_exactly(connection, length)
            if first & 0x0F == 0x1:
                messages.append(json.loads(payload.decode("utf-8")))
        return messages


class Schemas(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.validators = {"hello": load_schema("hello.schema.json"),
                          "sample": load_schema("sample.schema.json")}
        result = packagingtest.run(
            [OPTIONS["binary"], "--console", "--json", "--no-ws", "-n", "3", "-i", "100"])
        assert result.returncode == 0, result.stderr
        cls.messages = [json.loads(line) for line in result.stdout.splitlines()]

    def errors(self, message):
        validator = self.validators[message["type"]]
        return [error.message for error in validator.iter_errors(message)]

    def test_real_output_matches(self):
        self.assertEqual([m["type"] for m in self.messages], ["hello", "sample", "sample", "sample"])
        self.assertEqual([m["seq"] for m in self.messages[1:]], [1, 2, 3])
        for message in self.messages:
            self.assertEqual(self.errors(message), [], json.dumps(message))
        # What users may still write is there for every volume, and no more
        # than what is free.
        for sample in self.messages[1:]:
            for volume in sample["disks"]["volumes"]:
                self.assertIn("available_bytes", volume)
                self.assertIsInstance(volume["available_bytes"], int, json.dumps(volume))
                self.assertLessEqual(volume["available_bytes"],
                                     volume["total_bytes"] - volume["used_bytes"])

    def test_messages_on_the_port_match(self):
        port = packagingtest.free_port()
        agent = subprocess.Popen(
            [OPTIONS["binary"], "--console", "-b", "127.0.0.1", "-p", str(port), "-i", "100",
             "-n", "100"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            messages = websocket_messages(port, 3, time.monotonic() + 10)
        finally:
            agent.kill()
            agent.wait()
        self.assertEqual([m["type"] for m in messages], ["hello", "sample", "sample"])
        for message in messages:
            self.assertEqual(self.errors(message), [], json.dumps(message))

    def test_documented_examples_match(self):
        examples = []
        for document in ("README.md", os.path.join("docs", "protocol.md")):
            found = json_blocks(os.path.join(OPTIONS["source"], document))
            self.assertTrue(found, document + " shows no JSON example")
            examples += [(document, example) for example in found]
        kinds = set()
        for document, example in examples:
            kinds.add(example["type"])
            self.assertEqual(self.errors(example), [], document + ": " + json.dumps(example))
        self.assertEqual(kinds, {"hello", "sample"})

    # The schemas are as strict as the output: each of these changes to a real
    # message must be caught, so a schema that drifts from the agent fails.
    def test_changed_messages_fail(self):
        hello = self.messages[0]
        sample = self.messages[1]
        cases = [
            ("member missing", sample, lambda m: m["memory"].pop("pct")),
            ("unknown member", sample, lambda m: m["system"].update(threads=3)),
            ("wrong type", sample, lambda m: m.update(seq="1")),
            ("number for a null-or-integer", sample, lambda m: m["memory"].update(total_bytes=1.5)),
            ("percentage above 100", sample, lambda m: m["cpu"].update(total_pct=100.5)),
            ("negative size", sample, lambda m: m["disks"]["volumes"].append(
                {"device": "d", "fs": "ext4", "mount": "/x", "pct": 1, "total_bytes": -1,
                 "used_bytes": 0})),
            ("space left as text", sample, lambda m: m["disks"]["volumes"].append(
                {"available_bytes": "1", "device": "d", "fs": "ext4", "mount": "/x", "pct": 1,
                 "total_bytes": 1, "used_bytes": 0})),
            ("three load averages", sample, lambda m: m["cpu"].update(load_avg=[1, 2])),
            ("timestamp in local time", sample, lambda m: m.update(timestamp="2025-03-14 09:26:53")),
            ("other version", sample, lambda m: m.update(version=2)),
            ("no electrical inputs member", sample, lambda m: m.pop("electrical")),
            ("unknown electrical kind", sample, lambda m: m["electrical"].append(
                {"alarm": None, "kind": "resistance", "name": "x", "value": 1})),
            ("alarm as a number", sample, lambda m: m["electrical"].append(
                {"alarm": 1, "kind": "voltage", "name": "x", "value": 1.2})),
            ("fan without its alarm", sample, lambda m: m["fans"].append(
                {"max_rpm": None, "min_rpm": None, "name": "f", "rpm": None})),
            ("hello without host", hello, lambda m: m.pop("host")),
            ("unknown vendor", hello, lambda m: m["gpus"].append(
                {"index": 0, "integrated": False, "mem_total_bytes": None, "name": "x",
                 "vendor": "acme"})),
        ]
        for name, message, change in cases:
            with self.subTest(name):
                changed = copy.deepcopy(message)
                change(changed)
                self.assertNotEqual(self.errors(changed), [], name)


if __name__ == "__main__":
    packagingtest.main(OPTIONS)
