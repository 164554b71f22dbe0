// The driver's own check (peer_driver_interop_test.cpp): prints its arguments
// and the environment variable ECHO, then, after a pause of its first
// argument's milliseconds, {"done":true}. A first argument of "hang" never
// ends (the driver's limit, 2 s here, ends the run); "throw" fails.
//
//   node echo_peer.js MS|hang|throw [ARG ...]
"use strict";
const { runAlone, out, env } = require("./client_common");

async function main(args) {
    out({ args, echo: env("ECHO") || "" });
    if (args[0] === "throw") {
        throw new Error("thrown on purpose");
    }
    if (args[0] === "hang") {
        await new Promise(() => {});
    }
    await new Promise((resolve) => setTimeout(resolve, Number(args[0]) || 0));
    out({ done: true });
}

runAlone(module, main, 1000);
module.exports = { main, limit: 1000 };
