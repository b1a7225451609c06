// Tool calls through the tool server, as a coding agent makes them: the MCP
// client library over stdio, initialize, then each call in turn; the first
// that fails (or, marked refused, is not refused with its code) ends the run
// with its answer.
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const setup = JSON.parse(process.env.ORVO_AGENT_CALLS);
const transport = new StdioClientTransport({
  command: setup.agent,
  args: ['mcp', '--workspace', setup.workspace],
  env: setup.env,
  stderr: 'pipe',
});
let stderr = '';
transport.stderr.on('data', (chunk) => { stderr += chunk; });
const client = new Client({ name: 'orvo-activity-e2e', version: '2.1.0' });
await client.connect(transport);
for (const call of setup.calls) {
  const result = await client.callTool({ name: call.tool, arguments: call.arguments });
  // A call meant to be refused must be, with that code.
  if (call.refused) {
    if (result.structuredContent?.error?.code !== call.refused) {
      console.error(`${call.tool} was not refused with ${call.refused}: ${JSON.stringify(result)}\nserver: ${stderr}`);
      process.exit(1);
    }
    continue;
  }
  if (result.isError || result.structuredContent?.ok !== true) {
    console.error(`${call.tool} failed: ${JSON.stringify(result)}\nserver: ${stderr}`);
    process.exit(1);
  }
}
await client.close();
