// The peer's own UA TCP transport as a black box over loopback, one JSON
// object per output line.
//
//   node uatcp_peer.js client URL RECEIVE SEND
//     HEL with the given buffer sizes, then one MSG chunk that asks for an
//     answer of the size of the peer's receive buffer; prints the limits the
//     ACK left and the size of the chunk that came back.
//   node uatcp_peer.js server
//     prints the port it listens on, answers the HEL of the first client and
//     echoes each chunk it receives; ends when that client leaves.
//
// Every run ends within 15 s whatever happens.
"use strict";
const net = require("net");
const { ClientTCP_transport, ServerTCP_transport } = require("node-opcua-transport");

setTimeout(() => {
    console.log(JSON.stringify({ timeout: true }));
    process.exit(2);
}, 15000).unref();

function limits(t) {
    return {
        receiveBufferSize: t.receiveBufferSize,
        sendBufferSize: t.sendBufferSize,
        maxMessageSize: t.maxMessageSize,
        maxChunkCount: t.maxChunkCount,
        protocolVersion: t.protocolVersion,
    };
}

function messageChunk(size, answerSize) {
    const chunk = Buffer.alloc(size, 0xab);
    chunk.write("MSGF", 0, "ascii");
    chunk.writeUInt32LE(size, 4);
    chunk.writeUInt32LE(answerSize, 8);
    return chunk;
}

const mode = process.argv[2];
if (mode === "client") {
    const url = process.argv[3];
    const transport = new ClientTCP_transport({
        receiveBufferSize: Number(process.argv[4]),
        sendBufferSize: Number(process.argv[5]),
    });
    transport.connect(url, (err) => {
        if (err) {
            console.log(JSON.stringify({ connected: false, error: String(err.message || err) }));
            process.exit(1);
        }
        console.log(JSON.stringify(Object.assign({ connected: true }, limits(transport))));
        transport.once("chunk", (chunk) => {
            console.log(JSON.stringify({ answer: chunk.length, type: chunk.toString("ascii", 0, 4) }));
            transport.disconnect(() => process.exit(0));
        });
        transport.write(messageChunk(transport.sendBufferSize, transport.receiveBufferSize));
    });
} else if (mode === "server") {
    const server = net.createServer((socket) => {
        const transport = new ServerTCP_transport();
        transport.init(socket, (err) => {
            if (err) {
                console.log(JSON.stringify({ accepted: false, error: String(err.message || err) }));
                process.exit(1);
            }
            console.log(JSON.stringify(Object.assign({ accepted: true }, limits(transport))));
            transport.on("chunk", (chunk) => transport.write(chunk));
        });
        socket.on("close", () => process.exit(0));
    });
    server.listen(0, "127.0.0.1", () => console.log(JSON.stringify({ port: server.address().port })));
} else {
    console.error("usage: uatcp_peer.js client URL RECEIVE SEND | server");
    process.exit(64);
}
