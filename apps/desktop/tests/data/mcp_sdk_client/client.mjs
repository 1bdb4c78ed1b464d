// Talks to the agent server as an agent would, through the official SDK client over its
// Streamable HTTP transport. The SDK is installed (npm ci) in the folder named by
// QUINTREL_MCP_SDK_DIR. Prints one JSON line of what it saw.
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const [url, token, wrongToken, toolName, toolArguments] = process.argv.slice(2);
const sdk = join(process.env.QUINTREL_MCP_SDK_DIR, 'node_modules', '@modelcontextprotocol', 'sdk', 'dist', 'esm');
const { Client } = await import(pathToFileURL(join(sdk, 'client', 'index.js')));
const { StreamableHTTPClientTransport } = await import(pathToFileURL(join(sdk, 'client', 'streamableHttp.js')));

async function connect(bearer) {
  const client = new Client({ name: 'quintrel-test-agent', version: '1.0.0' });
  const transport = new StreamableHTTPClientTransport(new URL(url), {
    requestInit: { headers: { Authorization: `Bearer ${bearer}` } },
  });
  await client.connect(transport);
  return client;
}

const seen = {};
const client = await connect(token);
seen.server = client.getServerVersion();
seen.instructionsLength = (client.getInstructions() ?? '').length;
seen.tools = (await client.listTools()).tools.map((tool) => tool.name);
seen.call = await client.callTool({ name: toolName, arguments: JSON.parse(toolArguments) });
await client.ping();
await client.close();
try {
  await connect(wrongToken);
  seen.wrongToken = 'connected';
} catch (error) {
  seen.wrongToken = String(error?.message ?? error);
}
console.log(JSON.stringify(seen));
