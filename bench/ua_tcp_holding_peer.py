"""A UA TCP peer for the memory figures of bench/README.md.

    ua_tcp_holding_peer.py HOST PORT N K S [hold|churn]

hold: opens N connections (HEL, an OPN under None), sends each K
intermediate MSG chunks of S bytes that never end a message, prints
"held N", waits for a line on standard input, closes them all, prints
"closed" and waits for another line.
churn: opens and closes N connections (HEL, OPN), K at a time, prints
"churned N" and then behaves as hold does after its first line."""
import socket, struct, sys, time

def ua_string(s):
    if s is None:
        return struct.pack("<i", -1)
    b = s.encode()
    return struct.pack("<i", len(b)) + b

def recv_exact(sock, n):
    data = b""
    while len(data) < n:
        part = sock.recv(n - len(data))
        if not part:
            raise EOFError("closed")
        data += part
    return data

def recv_message(sock):
    head = recv_exact(sock, 8)
    size = struct.unpack("<I", head[4:8])[0]
    return head + recv_exact(sock, size - 8)

def open_channel(host, port):
    url = "opc.tcp://%s:%d" % (host, port)
    s = socket.create_connection((host, port))
    body = struct.pack("<IIIII", 0, 65536, 65536, 0, 0) + ua_string(url)
    s.sendall(b"HELF" + struct.pack("<I", 8 + len(body)) + body)
    ack = recv_message(s)
    assert ack[:3] == b"ACK", ack[:8]
    policy = "http://opcfoundation.org/UA/SecurityPolicy#None"
    header = b"\x00\x00" + struct.pack("<qII", 0, 1, 0) + struct.pack("<i", -1) + struct.pack("<I", 10000) + b"\x00\x00\x00"
    request = b"\x01\x00" + struct.pack("<H", 446) + header + struct.pack("<III", 0, 0, 1) + struct.pack("<i", -1) + struct.pack("<I", 3600000)
    opn = struct.pack("<I", 0) + ua_string(policy) + struct.pack("<ii", -1, -1) + struct.pack("<II", 1, 1) + request
    s.sendall(b"OPNF" + struct.pack("<I", 8 + len(opn)) + opn)
    answer = recv_message(s)
    assert answer[:3] == b"OPN", answer[:8]
    channel = struct.unpack("<I", answer[8:12])[0]
    at = 12
    n = struct.unpack("<i", answer[at:at + 4])[0]; at += 4 + max(n, 0)   # policy
    n = struct.unpack("<i", answer[at:at + 4])[0]; at += 4 + max(n, 0)   # certificate
    n = struct.unpack("<i", answer[at:at + 4])[0]; at += 4 + max(n, 0)   # thumbprint
    at += 8                                                             # sequence, request id
    at += 4                                                             # type id (four-byte)
    at += 8 + 4 + 4                                                     # timestamp, handle, result
    mask = answer[at]; at += 1
    assert mask == 0, mask
    n = struct.unpack("<i", answer[at:at + 4])[0]; at += 4
    assert n <= 0, n
    assert answer[at] == 0, answer[at]; at += 2 + 1                      # null NodeId, no body
    at += 4                                                             # server protocol version
    token_channel, token = struct.unpack("<II", answer[at:at + 8])
    assert token_channel == channel
    return s, channel, token

def main():
    host, port, conns, chunks, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
    churn = len(sys.argv) > 6 and sys.argv[6] == "churn"
    if churn:
        # conns connections one after the other, each opened (HEL, OPN) and closed at once, chunks at a time
        for _ in range(conns // max(chunks, 1)):
            batch = [open_channel(host, port)[0] for _ in range(max(chunks, 1))]
            for s in batch:
                s.close()
        print("churned", conns, flush=True)
        sys.stdin.readline()
        print("closed", flush=True)
        sys.stdin.readline()
        return
    held = []
    for _ in range(conns):
        s, channel, token = open_channel(host, port)
        seq = 2
        payload = b"\x00" * (size - 24)
        for _ in range(chunks):
            s.sendall(b"MSGC" + struct.pack("<IIIII", size, channel, token, seq, 2) + payload)
            seq += 1
        held.append(s)
    print("held", len(held), flush=True)
    sys.stdin.readline()
    for s in held:
        s.close()
    print("closed", flush=True)
    sys.stdin.readline()

main()
