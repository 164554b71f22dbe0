// node-opcua's server as a black box on a loopback port, for our client
// channel and session to connect to.
//
//   node [--security-revert=CVE-2023-46809] ua_server.js PKI_DIR [OPTIONS]
//
// Offers None and, in Sign and SignAndEncrypt, Basic128Rsa15, Basic256 and
// Basic256Sha256 (the two older policies listed explicitly; Node refuses the
// RSA PKCS#1 v1.5 decryption of Basic128Rsa15 without the flag above). Its
// certificate store lives in PKI_DIR and accepts unknown client
// certificates. Anonymous sessions are always allowed.
//
// Options:
//   --port N                  listen on port N (a restarted peer keeps its
//                             port this way) instead of a free one
//   --users                   user name tokens: user1 / password1; any other
//                             name or password is denied
//   --user-certificates DIR   X509 user tokens: the certificates in DIR
//                             (DER in .der files, PEM in .pem files) are
//                             trusted; any other certificate, and any token
//                             signed with another key, is refused (without
//                             the option every certificate is refused; the
//                             user store is PKI_DIR/users)
//   --test-namespace          the Test namespace (urn:ostrik:test), all its
//                             nodes with string identifiers under Objects:
//                               Test                    folder
//                               Test.Variables          folder of 50 Int32
//                                 Test.Variables.V00 ... Test.Variables.V49
//                                 (values 0 ... 49, read only)
//                               Test.Int32              writable Int32 (0)
//                               Test.Add                method of Test:
//                                 two Double inputs, their sum as output
//                               Test.History            historized Double,
//                                 6 values 9 ... 14 one second apart, the
//                                 last (its current value) 10 s before
//                                 start-up
//                               Test.Changing           Double, a new value
//                                 every 100 ms (0.1, 0.2, ...: its step
//                                 count over ten)
//                             and, from the Server object, a BaseEventType
//                             event every 500 ms: Message "Tick N" (N from
//                             1), Severity 100
//   --changing N              N Doubles more in the server's own namespace,
//                             in the folder s=Changing under Objects:
//                             s=Changing.0 ... s=Changing.{N-1}, all given
//                             a new value every 100 ms (the tick count,
//                             stamped with the tick's time); at most 10000
//   --service-level N         the Server's ServiceLevel (i=2267) starts at N
//                             (0 ... 255) and takes each line "level M" read
//                             from standard input as its new value
//   --demo-namespace          the Demo namespace of the example servers
//                             (urn:ostrik:node-opcua:demo), string ids:
//                               Demo                    object under Objects
//                               Demo.Int32              writable Int32 (0)
//                               Demo.Double             Double, a new value
//                                 every 100 ms (its step count over ten)
//                               Demo.Add                method of Demo: two
//                                 Double inputs, their sum as output
//   --nodeset FILE            loads the NodeSet2 FILE beside node-opcua's own
//                             standard namespace 0 (repeatable, in order)
//
// Environment: OSTRIK_PEER_PKI_TEMPLATE names a folder of the run's peer keys
// (the CTest entries set it; a test run empties it first). A PKI_DIR without
// a server key starts from copies of its keys and certificate instead of
// making them (two RSA keys and a certificate, about a third of a start's
// CPU time); the first peer to have made its own puts them there. The trust
// lists stay each peer's own.
//
// Prints one JSON line once it listens:
//   {"port":N,"endpointUrl":"opc.tcp://127.0.0.1:N"}
// with "testNamespace":INDEX added under --test-namespace,
// "changingNamespace":INDEX under --changing and "demoNamespace":INDEX under
// --demo-namespace, and runs until it
// is stopped (SIGTERM or SIGINT) or 300 s have passed.
"use strict";
require("./skip_pkcs1_probe");
const fs = require("fs");
const path = require("path");
const {
    nodesets,
    OPCUAServer,
    OPCUACertificateManager,
    SecurityPolicy,
    MessageSecurityMode,
    DataType,
    StatusCodes,
    Variant,
} = require("node-opcua");

const TEST_NAMESPACE = "urn:ostrik:test";
const DEMO_NAMESPACE = "urn:ostrik:node-opcua:demo";

function usage(problem) {
    console.error(problem + "\nusage: ua_server.js PKI_DIR [--port N] [--users] [--user-certificates DIR] " +
                  "[--test-namespace] [--changing N] [--service-level N] [--demo-namespace] " +
                  "[--nodeset FILE]...");
    process.exit(64);
}

function parseArguments(argv) {
    const options = {
        pkiDir: argv[0], nodesets: [], port: 0, users: false, userCertificates: null, testNamespace: false, changing: 0,
        serviceLevel: -1, demoNamespace: false,
    };
    if (!options.pkiDir || options.pkiDir.startsWith("--")) {
        usage("PKI_DIR is missing");
    }
    for (let i = 1; i < argv.length; ++i) {
        const option = argv[i];
        if (option === "--port" && i + 1 < argv.length) {
            options.port = Number(argv[++i]);
            if (!Number.isInteger(options.port) || options.port <= 0 || options.port > 65535) {
                usage("bad port " + argv[i]);
            }
        } else if (option === "--users") {
            options.users = true;
        } else if (option === "--user-certificates" && i + 1 < argv.length) {
            options.userCertificates = argv[++i];
        } else if (option === "--test-namespace") {
            options.testNamespace = true;
        } else if (option === "--changing" && i + 1 < argv.length) {
            options.changing = Number(argv[++i]);
            if (!Number.isInteger(options.changing) || options.changing < 0 || options.changing > 10000) {
                usage("bad count " + argv[i]);
            }
        } else if (option === "--service-level" && i + 1 < argv.length) {
            options.serviceLevel = Number(argv[++i]);
            if (!Number.isInteger(options.serviceLevel) || options.serviceLevel < 0 || options.serviceLevel > 255) {
                usage("bad service level " + argv[i]);
            }
        } else if (option === "--demo-namespace") {
            options.demoNamespace = true;
        } else if (option === "--nodeset" && i + 1 < argv.length) {
            options.nodesets.push(argv[++i]);
        } else {
            usage("unknown option " + option);
        }
    }
    return options;
}

const options = parseArguments(process.argv.slice(2));

setTimeout(() => {
    console.log(JSON.stringify({ timeout: true }));
    process.exit(2);
}, 300000).unref();

// The DER certificates of a folder: .der files as they stand, .pem files
// decoded from their base64 armour.
function certificatesIn(dir) {
    const found = [];
    for (const name of fs.readdirSync(dir)) {
        const file = path.join(dir, name);
        if (!fs.statSync(file).isFile()) {
            continue;
        }
        const bytes = fs.readFileSync(file);
        if (name.endsWith(".pem")) {
            const text = bytes.toString("latin1");
            const match = /-----BEGIN CERTIFICATE-----([\s\S]*?)-----END CERTIFICATE-----/.exec(text);
            if (match) {
                found.push(Buffer.from(match[1].replace(/\s+/g, ""), "base64"));
            }
        } else if (name.endsWith(".der")) {
            found.push(bytes);
        }
    }
    return found;
}

async function userCertificateManager() {
    const manager = new OPCUACertificateManager({
        rootFolder: path.join(options.pkiDir, "users"),
        automaticallyAcceptUnknownCertificate: false,
    });
    await manager.initialize();
    for (const certificate of options.userCertificates ? certificatesIn(options.userCertificates) : []) {
        await manager.trustCertificate(certificate);
    }
    return manager;
}

// The Test namespace: its index.
function addTestNamespace(server) {
    const addressSpace = server.engine.addressSpace;
    const namespace = addressSpace.registerNamespace(TEST_NAMESPACE);
    const test = namespace.addFolder(addressSpace.rootFolder.objects, { nodeId: "s=Test", browseName: "Test" });

    const variables = namespace.addFolder(test, { nodeId: "s=Test.Variables", browseName: "Variables" });
    for (let i = 0; i < 50; ++i) {
        const name = "V" + String(i).padStart(2, "0");
        namespace.addVariable({
            organizedBy: variables,
            nodeId: "s=Test.Variables." + name,
            browseName: name,
            dataType: "Int32",
            value: { dataType: DataType.Int32, value: i },
        });
    }

    namespace.addVariable({
        organizedBy: test,
        nodeId: "s=Test.Int32",
        browseName: "Int32",
        dataType: "Int32",
        accessLevel: "CurrentRead | CurrentWrite",
        userAccessLevel: "CurrentRead | CurrentWrite",
        value: { dataType: DataType.Int32, value: 0 },
    });

    const add = namespace.addMethod(test, {
        nodeId: "s=Test.Add",
        browseName: "Add",
        inputArguments: [
            { name: "a", dataType: DataType.Double },
            { name: "b", dataType: DataType.Double },
        ],
        outputArguments: [{ name: "sum", dataType: DataType.Double }],
    });
    add.bindMethod((inputArguments, _context, callback) => {
        const sum = inputArguments[0].value + inputArguments[1].value;
        callback(null, {
            statusCode: StatusCodes.Good,
            outputArguments: [new Variant({ dataType: DataType.Double, value: sum })],
        });
    });

    const history = namespace.addVariable({
        organizedBy: test,
        nodeId: "s=Test.History",
        browseName: "History",
        dataType: "Double",
        accessLevel: "CurrentRead | HistoryRead",
        userAccessLevel: "CurrentRead | HistoryRead",
        historizing: true,
        value: { dataType: DataType.Double, value: 0 },
    });
    // The historian keeps the value it finds at installation and then takes
    // values in time order only: the first value is stamped before it starts.
    const last = Date.now() - 10000;
    history.setValueFromSource({ dataType: DataType.Double, value: 9 }, StatusCodes.Good, new Date(last - 5000));
    addressSpace.installHistoricalDataNode(history);
    for (let i = 0; i < 5; ++i) {
        history.setValueFromSource({ dataType: DataType.Double, value: 10 + i }, StatusCodes.Good,
                                   new Date(last - (4 - i) * 1000));
    }

    const changing = namespace.addVariable({
        organizedBy: test,
        nodeId: "s=Test.Changing",
        browseName: "Changing",
        dataType: "Double",
        // 0: an item asking for 0 is told of every change as it is made
        // (sampling at the change period would miss changes when the
        // two timers slip against each other on a loaded machine).
        minimumSamplingInterval: 0,
        value: { dataType: DataType.Double, value: 0 },
    });
    let step = 0;
    setInterval(() => {
        step += 1;
        changing.setValueFromSource({ dataType: DataType.Double, value: step / 10 });
    }, 100).unref();

    const serverObject = addressSpace.rootFolder.objects.server;
    let tick = 0;
    setInterval(() => {
        tick += 1;
        serverObject.raiseEvent("BaseEventType", {
            message: { dataType: DataType.LocalizedText, value: { text: "Tick " + tick } },
            severity: { dataType: DataType.UInt16, value: 100 },
        });
    }, 500).unref();

    return addressSpace.getNamespaceIndex(TEST_NAMESPACE);
}

// N Doubles in their own namespace, all changed every 100 ms.
function addChanging(server, count) {
    const addressSpace = server.engine.addressSpace;
    const namespace = addressSpace.getOwnNamespace();
    const folder = namespace.addFolder(addressSpace.rootFolder.objects, { nodeId: "s=Changing", browseName: "Changing" });
    const variables = [];
    for (let i = 0; i < count; ++i) {
        variables.push(namespace.addVariable({
            organizedBy: folder,
            nodeId: "s=Changing." + i,
            browseName: "C" + i,
            dataType: "Double",
            minimumSamplingInterval: 100,
            value: { dataType: DataType.Double, value: 0 },
        }));
    }
    let tick = 0;
    setInterval(() => {
        tick += 1;
        const now = new Date();
        for (const variable of variables) {
            variable.setValueFromSource({ dataType: DataType.Double, value: tick }, StatusCodes.Good, now);
        }
    }, 100).unref();
    return addressSpace.getNamespaceIndex(namespace.namespaceUri);
}

// The Demo namespace of the example servers: its index.
function addDemoNamespace(server) {
    const addressSpace = server.engine.addressSpace;
    const namespace = addressSpace.registerNamespace(DEMO_NAMESPACE);
    const demo = namespace.addObject({ organizedBy: addressSpace.rootFolder.objects, nodeId: "s=Demo", browseName: "Demo" });
    namespace.addVariable({
        componentOf: demo,
        nodeId: "s=Demo.Int32",
        browseName: "Int32",
        dataType: "Int32",
        accessLevel: "CurrentRead | CurrentWrite",
        userAccessLevel: "CurrentRead | CurrentWrite",
        value: { dataType: DataType.Int32, value: 0 },
    });
    const double = namespace.addVariable({
        componentOf: demo,
        nodeId: "s=Demo.Double",
        browseName: "Double",
        dataType: "Double",
        // 0: an item is told of every change as it is made (see Test.Changing).
        minimumSamplingInterval: 0,
        value: { dataType: DataType.Double, value: 0 },
    });
    let step = 0;
    setInterval(() => {
        step += 1;
        double.setValueFromSource({ dataType: DataType.Double, value: step / 10 });
    }, 100).unref();
    const add = namespace.addMethod(demo, {
        nodeId: "s=Demo.Add",
        browseName: "Add",
        inputArguments: [
            { name: "a", dataType: DataType.Double },
            { name: "b", dataType: DataType.Double },
        ],
        outputArguments: [{ name: "sum", dataType: DataType.Double }],
    });
    add.bindMethod((inputArguments, _context, callback) => {
        callback(null, {
            statusCode: StatusCodes.Good,
            outputArguments: [new Variant({ dataType: DataType.Double, value: inputArguments[0].value + inputArguments[1].value })],
        });
    });
    return addressSpace.getNamespaceIndex(DEMO_NAMESPACE);
}

// The ServiceLevel as the test sets it: its first value, then each "level M" line of standard input.
function followServiceLevel(server, first) {
    let level = first;
    const serviceLevel = server.engine.addressSpace.rootFolder.objects.server.serviceLevel;
    serviceLevel.bindVariable({ get: () => new Variant({ dataType: DataType.Byte, value: level }) }, true);
    const lines = require("readline").createInterface({ input: process.stdin });
    lines.on("line", (line) => {
        const match = /^level (\d+)$/.exec(line.trim());
        if (match && Number(match[1]) <= 255) {
            level = Number(match[1]);
            serviceLevel.touchValue();
        }
    });
}

// The files of a peer's PKI that the run's peers share (see OSTRIK_PEER_PKI_TEMPLATE).
const SHARED_PKI_FILES = [
    "server/own/private/private_key.pem",
    "server/own/certs/certificate.pem",
    "users/own/private/private_key.pem",
];

// A fresh PKI_DIR: copies of the template's files, when it has them all.
function seedFromTemplate(template) {
    if (!template || fs.existsSync(path.join(options.pkiDir, SHARED_PKI_FILES[0]))) {
        return;
    }
    if (!SHARED_PKI_FILES.every((file) => fs.existsSync(path.join(template, file)))) {
        return;
    }
    for (const file of SHARED_PKI_FILES) {
        const target = path.join(options.pkiDir, file);
        fs.mkdirSync(path.dirname(target), { recursive: true });
        fs.copyFileSync(path.join(template, file), target);
        if (file.includes("private")) {
            fs.chmodSync(target, 0o600);
        }
    }
}

// Our made files as the template, unless another peer's came first: written
// into a folder of our own and renamed into place whole, so that a peer never
// sees half a template and two peers never mix theirs.
function offerAsTemplate(template) {
    if (!template || fs.existsSync(template)) {
        return;
    }
    const own = template + "." + process.pid;
    try {
        for (const file of SHARED_PKI_FILES) {
            const target = path.join(own, file);
            fs.mkdirSync(path.dirname(target), { recursive: true });
            fs.copyFileSync(path.join(options.pkiDir, file), target);
        }
        fs.renameSync(own, template);
    } catch (err) {
        // another peer's template is in place (or ours is incomplete): ours goes
    }
    fs.rmSync(own, { recursive: true, force: true });
}

async function main() {
    const template = process.env.OSTRIK_PEER_PKI_TEMPLATE;
    seedFromTemplate(template);
    // 0: the port the kernel gives the listener, read back once it listens (a port chosen
    // before could be taken by another program first)
    const port = options.port || 0;
    const serverCertificateManager = new OPCUACertificateManager({
        rootFolder: path.join(options.pkiDir, "server"),
        automaticallyAcceptUnknownCertificate: true,
    });
    const settings = {
        port,
        host: "127.0.0.1",
        hostname: "127.0.0.1",
        serverCertificateManager,
        securityPolicies: [
            SecurityPolicy.None,
            SecurityPolicy.Basic128Rsa15,
            SecurityPolicy.Basic256,
            SecurityPolicy.Basic256Sha256,
        ],
        securityModes: [MessageSecurityMode.None, MessageSecurityMode.Sign, MessageSecurityMode.SignAndEncrypt],
        allowAnonymous: true,
        serverInfo: { applicationUri: "urn:ostrik:interop:node-server", productUri: "urn:ostrik:interop" },
    };
    if (options.users) {
        settings.userManager = {
            isValidUser: (userName, password) => userName === "user1" && password === "password1",
        };
    }
    settings.userCertificateManager = await userCertificateManager();
    if (options.nodesets.length > 0) {
        settings.nodeset_filename = [nodesets.standard].concat(options.nodesets);
    }
    const server = new OPCUAServer(settings);
    await server.initialize();
    offerAsTemplate(template);
    const printed = { port: 0, endpointUrl: "" };
    if (options.testNamespace) {
        printed.testNamespace = addTestNamespace(server);
    }
    if (options.changing > 0) {
        printed.changingNamespace = addChanging(server, options.changing);
    }
    if (options.serviceLevel >= 0) {
        followServiceLevel(server, options.serviceLevel);
    }
    if (options.demoNamespace) {
        printed.demoNamespace = addDemoNamespace(server);
    }
    await server.start();
    printed.port = server.endpoints[0].port;
    printed.endpointUrl = "opc.tcp://127.0.0.1:" + printed.port;
    console.log(JSON.stringify(printed));
    const stop = () => server.shutdown(0).then(() => process.exit(0), () => process.exit(1));
    process.on("SIGTERM", stop);
    process.on("SIGINT", stop);
}

main().catch((err) => {
    console.log(JSON.stringify({ error: String((err && err.message) || err) }));
    process.exit(1);
});
