#!/usr/bin/env python3
"""Records the reply to the agent's link dump, one file per datagram:

    record.py PREFIX

writes PREFIX.1, PREFIX.2, ... for the current network namespace, with the
request the agent sends (sequence 1, statistics left out). See README.md.
"""
import socket
import struct
import sys

NLMSG_DONE, NLMSG_ERROR, RTM_GETLINK = 3, 2, 18
NLM_F_REQUEST, NLM_F_DUMP = 0x1, 0x300
IFLA_EXT_MASK, RTEXT_FILTER_SKIP_STATS = 29, 1 << 3


def main():
    prefix = sys.argv[1]
    sock = socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, socket.NETLINK_ROUTE)
    sock.bind((0, 0))
    info = struct.pack("=BxHiII", socket.AF_UNSPEC, 0, 0, 0, 0)
    mask = struct.pack("=HHI", 8, IFLA_EXT_MASK, RTEXT_FILTER_SKIP_STATS)
    body = info + mask
    header = struct.pack("=IHHII", 16 + len(body), RTM_GETLINK, NLM_F_REQUEST | NLM_F_DUMP, 1, 0)
    sock.send(header + body)
    part = 0
    while True:
        datagram = sock.recv(32768)
        part += 1
        with open(f"{prefix}.{part}", "wb") as out:
            out.write(datagram)
        at = 0
        while at + 16 <= len(datagram):
            length, kind = struct.unpack_from("=IH", datagram, at)
            if kind in (NLMSG_DONE, NLMSG_ERROR):
                return
            if length < 16:
                return
            at += (length + 3) & ~3


main()
