// One change through the tool server, as a coding agent makes it: the MCP
// client library over stdio, initialize, then one tool call (write by
// default, or the tool and arguments the setup names).
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const setup = JSON.parse(process.env.ORVO_FEED_E2E);
const transport = new StdioClientTransport({
  command: setup.agent,
  args: ['mcp', '--workspace', setup.workspace],
  env: setup.env,
  stderr: 'pipe',
});
let stderr = '';
transport.stderr.on('data', (chunk) => { stderr += chunk; });
const client = new Client({ name: 'orvo-feed-e2e', version: '1.0.0' });
await client.connect(transport);
const name = setup.tool ?? 'write';
const args = setup.arguments ?? { path: setup.path, content: setup.content };
const result = await client.callTool({ name, arguments: args });
await client.close();
if (result.isError || result.structuredContent?.ok !== true) {
  console.error(`${name} failed: ${JSON.stringify(result)}\nserver: ${stderr}`);
  process.exit(1);
}
console.log(JSON.stringify(result.structuredContent));
