// node-opcua's client against examples/object_server --modeling: the granted
// user renames Demo.Int32 with the model designer's ModifyAttributes
// (BrowseName and DisplayName, two names of different lengths by turns)
// while an anonymous session Reads its BrowseName, DisplayName and
// Description and Browses the Demo folder (three at a time, on a connection of
// its own), for SECONDS. One JSON object per
// output line.
//
//   node model_designer_rename_race.js URL PKIDIR USER PASSWORD DEMO_NS SECONDS
//     {"renames":N,"renameFailures":N,"reads":N,"readFailures":N,"browses":N,
//      "browseFailures":N,"firstFailure":"..."}
//   then {"done":true}, or {"error":"...","status":"0x........"}
//
// Every run ends within SECONDS + 60 s whatever happens.
"use strict";
const { AttributeIds, BrowseDirection, DataType, LocalizedText, QualifiedName, UserTokenType, Variant,
    resolveNodeId } = require("node-opcua");
const { runAlone, out, hex, makeClient, connectClient, connectAndRun, openSession } = require("./client_common");

const none = () => new Variant({ dataType: DataType.Null });
const names = ["Int32 renamed", "Int32 renamed by the model designer, a longer name"];

async function main(args) {
    const [url, pkiDir, user, password, demoNs, secondsText] = args;
    const seconds = Number(secondsText) || 3;
    const ns = Number(demoNs);
    const client = await makeClient("None", "None", pkiDir);
    // The reader on a connection of its own, so that the server serves it on another thread than the renames.
    const readerClient = await makeClient("None", "None", pkiDir);
    await connectAndRun(client, url, async () => {
        await connectClient(readerClient, url);
        const designer = await openSession(client, { type: UserTokenType.UserName, userName: user, password });
        const reader = await openSession(readerClient, undefined);
        if (!designer || !reader) {
            throw new Error("no session");
        }
        const table = (await reader.read({ nodeId: "i=2255", attributeId: AttributeIds.Value })).value.value || [];
        const library = table.indexOf("urn:ostrik:ua:library");
        const target = "ns=" + ns + ";s=Demo.Int32";
        // What the node shows before the first rename is whole too.
        const before = await reader.read([AttributeIds.BrowseName, AttributeIds.DisplayName].map(
            (attributeId) => ({ nodeId: target, attributeId })));
        const shown = names.concat([before[0].value.value ? before[0].value.value.name : "",
            before[1].value.value ? before[1].value.value.text : ""]);
        const end = Date.now() + seconds * 1000;
        const counts = { renames: 0, renameFailures: 0, reads: 0, readFailures: 0, browses: 0, browseFailures: 0 };
        let firstFailure = null;
        const fail = (what, text) => {
            counts[what] += 1;
            if (firstFailure === null) {
                firstFailure = what + ": " + text;
            }
        };
        const renaming = (async () => {
            for (let i = 0; Date.now() < end; ++i) {
                const name = names[i % 2];
                const inputs = [
                    new Variant({ dataType: DataType.NodeId, value: resolveNodeId(target) }),
                    none(),
                    new Variant({ dataType: DataType.QualifiedName, value: new QualifiedName({ namespaceIndex: ns, name }) }),
                    new Variant({ dataType: DataType.LocalizedText, value: new LocalizedText({ text: name }) }),
                ];
                while (inputs.length < 19) {
                    inputs.push(none());
                }
                try {
                    const result = await designer.call({
                        objectId: "ns=" + library + ";s=ModelDesignerRoot",
                        methodId: "ns=" + library + ";s=ModifyAttributes",
                        inputArguments: inputs,
                    });
                    const status = result.outputArguments && result.outputArguments[0] ? result.outputArguments[0].value : null;
                    if (result.statusCode.value !== 0 || status !== 0) {
                        fail("renameFailures", hex(result.statusCode) + " status " + status);
                    }
                } catch (err) {
                    fail("renameFailures", String(err && err.message));
                }
                counts.renames += 1;
            }
        })();
        // Three readers at once: each Reads, then Browses, in turn.
        const reading = Promise.all([0, 1, 2].map(async () => {
            while (Date.now() < end) {
                try {
                    const values = await reader.read([AttributeIds.BrowseName, AttributeIds.DisplayName,
                        AttributeIds.Description].map((attributeId) => ({ nodeId: target, attributeId })));
                    const browseName = values[0].value.value ? values[0].value.value.name : null;
                    const displayName = values[1].value.value ? values[1].value.value.text : null;
                    if (!shown.includes(browseName) || !shown.includes(displayName)) {
                        fail("readFailures", JSON.stringify([browseName, displayName, hex(values[0].statusCode)]));
                    }
                } catch (err) {
                    fail("readFailures", String(err && err.message));
                }
                counts.reads += 1;
                try {
                    const result = await reader.browse({ nodeId: "ns=" + ns + ";s=Demo",
                        browseDirection: BrowseDirection.Forward, includeSubtypes: true, resultMask: 63 });
                    const found = (result.references || []).find((r) => r.nodeId.toString() === resolveNodeId(target).toString());
                    if (result.statusCode.value !== 0 || !found || !shown.includes(found.browseName.name) ||
                        !shown.includes(found.displayName.text)) {
                        fail("browseFailures", hex(result.statusCode) + " " + (found ? found.browseName.name : "not found"));
                    }
                } catch (err) {
                    fail("browseFailures", String(err && err.message));
                }
                counts.browses += 1;
            }
        }));
        await Promise.all([renaming, reading]);
        out(Object.assign(counts, { firstFailure }));
        await designer.close();
        await reader.close();
        await readerClient.disconnect();
    });
}

const limit = (Number(process.argv[7]) || 3) * 1000 + 60000;
runAlone(module, main, limit);
module.exports = { main, limit: 180000 };
