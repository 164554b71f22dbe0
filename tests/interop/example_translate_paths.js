// node-opcua's client as a black box against an example server over
// loopback: TranslateBrowsePathsToNodeIds with paths that go back and forth,
// leave a name empty, and reach Demo.Add's argument properties.
//
//   node example_translate_paths.js URL PKIDIR NS
//   prints {"connected":true}, one {"path":NAME,"status":...,"targets":[...]}
//   line per path, then {"done":true} or {"error":"...","status":"0x........"}
//
// Every run ends within 30 s whatever happens.
"use strict";
const { makeBrowsePath } = require("node-opcua");
const { runAlone, out, hex, makeClient, connectAndRun } = require("./client_common");

const organizes = (name, isInverse) => ({
    referenceTypeId: "i=35",
    isInverse,
    includeSubtypes: false,
    targetName: { namespaceIndex: 0, name },
});

async function main(args) {
    const [url, pkiDir, nsText] = args;
    const ns = Number(nsText || "2");
    const client = await makeClient("None", "None", pkiDir);
    await connectAndRun(client, url, async () => {
        const session = await client.createSession();
        // Root -> Objects -> Root ... sixteen times forward and back, then Objects.
        const backAndForth = [];
        for (let i = 0; i < 16; ++i) backAndForth.push(organizes("Objects", false), organizes("Root", true));
        backAndForth.push(organizes("Objects", false));
        const paths = [
            ["backAndForth", { startingNode: "i=84", relativePath: { elements: backAndForth } }],
            ["emptyMiddle", { startingNode: "i=84", relativePath: { elements: [organizes("", false), organizes("Server", false)] } }],
            ["emptyLast", { startingNode: "i=84", relativePath: { elements: [organizes("Objects", false), organizes("", false)] } }],
            ["noMatch", { startingNode: "i=84", relativePath: { elements: [organizes("NoSuchFolder", false)] } }],
            ["addInputs", makeBrowsePath("i=85", "/" + ns + ":Demo." + ns + ":Add.InputArguments")],
            ["addOutputs", makeBrowsePath("i=85", "/" + ns + ":Demo." + ns + ":Add.OutputArguments")],
        ];
        for (const [name, path] of paths) {
            const result = await session.translateBrowsePath(path);
            out({ path: name, status: hex(result.statusCode), targets: (result.targets || []).map((t) => t.targetId.toString()) });
        }
        await session.close();
    });
}

runAlone(module, main, 30000);
module.exports = { main, limit: 30000 };
