// One write through the tool server, as a coding agent makes it: the MCP
// client library over stdio, initialize, then the write tool.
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
const result = await client.callTool({ name: 'write', arguments: { path: setup.path, content: setup.content } });
await client.close();
if (result.isError || result.structuredContent?.ok !== true) {
  console.error(`write failed: ${JSON.stringify(result)}\nserver: ${stderr}`);
  process.exit(1);
}
