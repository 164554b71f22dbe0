// node bench/session_churn_calls.js URL SESSIONS CALLS: SESSIONS sessions one after the other on one
// channel, each refused CALLS method calls (an object and a method the server does not have), then
// closed; prints how many calls were refused and the seconds it took. NODE_OPCUA names the
// node-opcua package when it is not on the module path (tests/interop/node_modules/node-opcua).
const { OPCUAClient, MessageSecurityMode, SecurityPolicy } = require(process.env.NODE_OPCUA || "node-opcua");
(async () => {
    const [url, sessions, calls] = [process.argv[2], +process.argv[3], +process.argv[4]];
    const client = OPCUAClient.create({ endpointMustExist: false, securityMode: MessageSecurityMode.None,
        securityPolicy: SecurityPolicy.None, connectionStrategy: { maxRetry: 0 } });
    await client.connect(url);
    const start = Date.now();
    let refused = 0;
    for (let s = 0; s < sessions; ++s) {
        const session = await client.createSession();
        for (let c = 0; c < calls; ++c) {
            const r = await session.call({ objectId: "ns=2;i=987654", methodId: "ns=2;i=987655", inputArguments: [] });
            if (r.statusCode.value !== 0) ++refused;
        }
        await session.close();
    }
    await client.disconnect();
    console.log(JSON.stringify({ sessions, calls, refused, seconds: (Date.now() - start) / 1000 }));
    process.exit(0);
})().catch((e) => { console.error(e); process.exit(1); });
