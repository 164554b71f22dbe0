// Runs the client scripts of this folder for a test program from one Node.js
// process, so that node-opcua is loaded once and the runs of a case table can
// go at the same time.
//
//   node --security-revert=CVE-2023-46809 peer_driver.js
//
// Reads one run per line on its standard input:
//   {"id":N,"script":"core_server_client.js","args":["URL",...],"env":{"NAME":"value"}}
// calls the script's main(args) and prints every line the run outputs as
//   @N {...}
// and, once the run has finished (or failed: an error line; or overrun twice
// the script's own limit: {"timeout":true}),
//   @N end
// At most PEER_PARALLEL runs (default 4) go at the same time, the others wait
// their turn; their limits start when they start. Ends when its input closes.
"use strict";
const path = require("path");
const readline = require("readline");
require("./skip_pkcs1_probe");
const { currentRun, statusOf } = require("./client_common");

const parallel = Math.max(1, Number(process.env.PEER_PARALLEL) || 4);
let running = 0;
const waiting = [];

function write(id, text) {
    process.stdout.write("@" + id + " " + text + "\n");
}

function start(run) {
    running += 1;
    let finished = false;
    const print = (o) => {
        if (!finished) {
            write(run.id, JSON.stringify(o));
        }
    };
    let timer = null;
    const finish = () => {
        if (finished) {
            return;
        }
        finished = true;
        clearTimeout(timer);
        write(run.id, "end");
        running -= 1;
        if (waiting.length > 0) {
            start(waiting.shift());
        }
    };
    let script;
    try {
        script = require(path.join(__dirname, path.basename(String(run.script))));
        if (typeof script.main !== "function") {
            throw new Error("no main in " + run.script);
        }
    } catch (err) {
        print({ error: String(err && err.message) });
        finish();
        return;
    }
    // Runs at the same time share the CPU: twice the limit the script has alone.
    timer = setTimeout(() => {
        print({ timeout: true });
        finish();
    }, 2 * (script.limit || 30000));
    currentRun
        .run({ print, env: run.env || {} }, () => script.main(Array.isArray(run.args) ? run.args.map(String) : []))
        .then(finish, (err) => {
            print({ error: String(err && err.message), status: statusOf(err) });
            finish();
        });
}

// A failure that escapes a run must not end the others.
process.on("unhandledRejection", (err) => console.error("unhandled rejection:", err));
process.on("uncaughtException", (err) => console.error("uncaught exception:", err));

const input = readline.createInterface({ input: process.stdin });
input.on("line", (line) => {
    let run;
    try {
        run = JSON.parse(line);
    } catch (err) {
        console.error("not a run:", line);
        return;
    }
    if (running < parallel) {
        start(run);
    } else {
        waiting.push(run);
    }
});
input.on("close", () => process.exit(0));
