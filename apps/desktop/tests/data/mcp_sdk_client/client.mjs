// Talks to the agent server as an agent would, through the official SDK client over its
// Streamable HTTP transport with the bearer token. The SDK is installed (npm ci) from this
// folder's pins into the folder QUINTREL_MCP_SDK_DIR names. Prints one JSON line of what it saw.
//
//   node client.mjs <url> <token> <wrong token> [all|list]
//
// "list" stops after list_sessions and get_session; "all" calls every tool on the session with
// the most timed laps, then calls with bad arguments and requests the transport refuses.
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const [url, token, wrongToken, scope = 'all'] = process.argv.slice(2);
const sdk = join(process.env.QUINTREL_MCP_SDK_DIR, 'node_modules', '@modelcontextprotocol', 'sdk', 'dist', 'esm');
const { Client } = await import(pathToFileURL(join(sdk, 'client', 'index.js')));
const { StreamableHTTPClientTransport } = await import(pathToFileURL(join(sdk, 'client', 'streamableHttp.js')));

async function connect(bearer, at = url, headers = {}) {
  const client = new Client({ name: 'quintrel-test-agent', version: '1.0.0' });
  const transport = new StreamableHTTPClientTransport(new URL(at), {
    requestInit: { headers: { Authorization: `Bearer ${bearer}`, ...headers } },
  });
  await client.connect(transport);
  return client;
}

// What the client says when the server refuses: its error's message, or "answered".
async function refusal(attempt) {
  try {
    await attempt();
    return 'answered';
  } catch (error) {
    return String(error?.message ?? error);
  }
}

const seen = { calls: {} };
const client = await connect(token);
seen.server = client.getServerVersion();
seen.instructionsLength = (client.getInstructions() ?? '').length;
seen.tools = (await client.listTools()).tools.map((tool) => tool.name);

async function call(name, args) {
  const answer = await client.callTool({ name, arguments: args });
  seen.calls[name] = answer.isError ? { refused: answer.content[0].text } : answer.structuredContent;
  return seen.calls[name];
}

const listed = await call('list_sessions', {});
const session = [...listed.sessions].sort((a, b) => b.timed_laps - a.timed_laps)[0];
const detail = await call('get_session', { session_id: session.session_id });
if (scope === 'all') {
  await call('get_sectors', { session_id: session.session_id });
  await call('get_corners', { session_id: session.session_id });
  await call('get_corner_metrics', { session_id: session.session_id });
  const timed = detail.laps.rows.filter((row) => row.type === 'timed' && row.duration_ms > 0).map((row) => row.lap);
  await call('get_lap_traces', {
    session_id: session.session_id, laps: timed.slice(0, 2), step_metres: 25.0, align_to_lap: timed[0],
  });
  await call('compare_laps', { session_id: session.session_id, lap: timed[0], other_lap: timed[timed.length - 1] });
  const refused = await client.callTool({ name: 'get_lap_traces', arguments: { session_id: session.session_id, laps: [1], step_metres: 1.5 } });
  seen.refused = { isError: refused.isError === true, text: refused.content[0].text };
  // Arguments the schemas do not name, and numbers past any lap or corner.
  const text = async (name, args) => (await client.callTool({ name, arguments: args })).content[0].text;
  seen.unknownArgument = await text('get_session', { session_id: session.session_id, colour: 'red' });
  seen.lapOutOfRange = await text('compare_laps', { session_id: session.session_id, lap: 2 ** 63, other_lap: timed[0] });
  seen.negativeLap = await text('compare_laps', { session_id: session.session_id, lap: -1, other_lap: timed[0] });
  seen.cornerOutOfRange = await text('get_corner_metrics', { session_id: session.session_id, corner: 2 ** 40 });
  // Refusals of the transport, as the client reports them.
  seen.tooLarge = await refusal(() => client.callTool({ name: 'get_session', arguments: { session_id: 'x'.repeat(1100000) } }));
  seen.wrongPath = await refusal(() => connect(token, new URL('/elsewhere', url)));
  seen.foreignOrigin = await refusal(() => connect(token, url, { Origin: 'http://evil.example' }));
}
await client.ping();
await client.close();
seen.wrongToken = await refusal(() => connect(wrongToken));
console.log(JSON.stringify(seen));
