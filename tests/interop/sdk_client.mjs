// SPDX-License-Identifier: MIT
// Starts velquist-mcp over stdio with the official MCP TypeScript SDK client,
// initialises, lists the tools and calls list_apps and get_payloads.
// Usage: node sdk_client.mjs <velquist-mcp> <mcp_interop_fixture>
// Exits non-zero on any mismatch.

import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import assert from "node:assert/strict";

let Client, StdioClientTransport;
try {
  ({ Client } = await import("@modelcontextprotocol/sdk/client/index.js"));
  ({ StdioClientTransport } = await import("@modelcontextprotocol/sdk/client/stdio.js"));
} catch (error) {
  console.error("The MCP SDK is not installed in tests/interop; run scripts/setup.sh.", error.message);
  process.exit(1);
}

const [server, fixtureWriter] = process.argv.slice(2);
if (!server || !fixtureWriter) {
  console.error("usage: node sdk_client.mjs <velquist-mcp> <mcp_interop_fixture>");
  process.exit(2);
}

const bundleId = "org.velquist.InteropTest";
const root = mkdtempSync(join(tmpdir(), "velquist-interop-"));
const data = join(root, "data");
let stderrText = "";

function textOf(result) {
  assert.equal(result.isError, undefined, `tool failed: ${JSON.stringify(result)}`);
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, "text");
  return JSON.parse(result.content[0].text);
}

try {
  execFileSync(fixtureWriter, [join(data, bundleId, "velquist.sqlite")], { stdio: "inherit" });

  const transport = new StdioClientTransport({
    command: server,
    args: [],
    env: { ...process.env, HOME: join(root, "home"), XDG_DATA_HOME: data, VELQUIST_BUNDLE_ID: bundleId },
    stderr: "pipe",
  });
  transport.stderr?.on("data", (chunk) => (stderrText += chunk));
  const client = new Client({ name: "velquist-interop-test", version: "1.0.0" });
  await client.connect(transport);

  assert.deepEqual(client.getServerVersion(), { name: "velquist", version: "1.0.0" });
  assert.deepEqual(client.getServerCapabilities(), { tools: {} });

  const { tools } = await client.listTools();
  assert.deepEqual(
    tools.map((tool) => tool.name),
    ["list_apps", "get_payloads", "get_payload", "get_replays", "get_errors", "search_payloads", "replay_payload",
     "configure_app"],
  );
  assert.deepEqual(tools[0].inputSchema, { type: "object", properties: {}, required: [] });

  const apps = textOf(await client.callTool({ name: "list_apps", arguments: {} }));
  assert.deepEqual(apps.map((app) => [app.slug, app.type]), [["shop", "incoming"], ["cli", "outgoing"]]);
  assert.equal(apps[0].localUrl, "http://localhost:8000/webhooks");
  assert.equal("localUrl" in apps[1], false);

  const page = textOf(await client.callTool({ name: "get_payloads", arguments: { app_slug: "shop", limit: 2 } }));
  assert.equal(page.appType, "incoming");
  assert.deepEqual(page.payloads.map((p) => [p.receivedAt, p.forwardStatus, p.eventType, p.method]), [
    ["2025-03-01T10:00:03Z", 500, "push", "POST"],
    ["2025-03-01T10:00:02Z", 200, "push", "POST"],
  ]);
  assert.ok(page.payloads.every((p) => Number.isInteger(p.id) && Number.isInteger(p.appId)));

  await client.close();
  assert.equal(stderrText, "", "velquist-mcp wrote to standard error");
  console.log("velquist-mcp interoperates with @modelcontextprotocol/sdk: 1 passed, 0 failed");
} catch (error) {
  console.error(error);
  if (stderrText) console.error("velquist-mcp stderr:\n" + stderrText);
  process.exitCode = 1;
} finally {
  rmSync(root, { recursive: true, force: true });
}
