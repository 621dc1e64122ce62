// The metrics endpoint as the chain's monitoring sees it: Debian's Prometheus scrapes the real
// service's [metrics] listener while a payment, a refusal and a report the sales API does not
// take go through, and the values are read back through Prometheus' own query API; /health
// answers 200 while the till can take payments and 503 when it cannot; the bearer token guards
// an endpoint outside the loopback network.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs/promises';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  errorReply, exchange, freePort, openSession, readServiceLogTexts, sessionClaims, signToken,
  startProtocolService, timeScale,
} from './lib/index.mjs';
import { payByDebit, startTransactionService } from './transaction-support.mjs';

const PROMETHEUS = '/usr/bin/prometheus';

// Prometheus on a free port with its own storage, scraping target every second.
async function startPrometheus(target) {
  const dir = await fs.mkdtemp(path.join(os.tmpdir(), 'kelvora-prometheus-'));
  const config = path.join(dir, 'prometheus.yml');
  await fs.writeFile(config, [
    'global:',
    '  scrape_interval: 1s',
    '  scrape_timeout: 1s',
    'scrape_configs:',
    '  - job_name: kelvora',
    '    static_configs:',
    `      - targets: ['${target}']`,
    '',
  ].join('\n'));
  const port = await freePort();
  const proc = spawn(PROMETHEUS, [
    `--config.file=${config}`, `--storage.tsdb.path=${path.join(dir, 'data')}`,
    `--web.listen-address=127.0.0.1:${port}`, '--log.level=warn',
  ], { stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  proc.stderr.on('data', (chunk) => { stderr += chunk; });
  const exited = new Promise((resolve) => proc.on('exit', resolve));
  const url = `http://127.0.0.1:${port}`;
  const stop = async () => {
    if (proc.exitCode === null) proc.kill('SIGTERM');
    await exited;
    await fs.rm(dir, { recursive: true, force: true });
  };
  try {
    await waitFor(async () => (await fetch(`${url}/-/ready`)).ok, 15000, () => stderr);
  } catch (error) {
    await stop();
    throw error;
  }
  return { url, stop };
}

// Retries check until it returns a true value or timeoutMs passes; what() describes the failure.
async function waitFor(check, timeoutMs, what = () => '') {
  const end = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      const value = await check();
      if (value) return value;
    } catch (error) {
      last = error;
    }
    if (Date.now() > end) throw new Error(`timed out: ${what()} ${last ?? ''}`);
    await new Promise((resolve) => { setTimeout(resolve, 200); });
  }
}

// The value of an instant query through Prometheus' HTTP API, as a number; null without a series.
async function query(prometheus, expression) {
  const response = await fetch(`${prometheus.url}/api/v1/query?query=${encodeURIComponent(expression)}`);
  const body = await response.json();
  assert.equal(body.status, 'success', JSON.stringify(body));
  const [series] = body.data.result;
  return series ? Number(series.value[1]) : null;
}

// One GET on the endpoint, with its status, content type and body.
async function get(port, pathname, headers = {}) {
  const response = await fetch(`http://127.0.0.1:${port}${pathname}`, { headers });
  return { status: response.status, type: response.headers.get('content-type'), body: await response.text() };
}

// Raw bytes to the endpoint (null: nothing at all), and everything it sends back before it closes.
function rawExchange(port, bytes) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1', () => { if (bytes !== null) socket.end(bytes); });
    let received = '';
    socket.on('data', (chunk) => { received += chunk; });
    socket.on('end', () => resolve(received));
    socket.on('error', reject);
  });
}

describe('a till scraped by Prometheus', () => {
  let t;
  let prometheus;
  let metricsPort;
  let reply;

  before(async () => {
    metricsPort = await freePort();
    t = await startTransactionService({
      simulatorIni: '[dialog]\ncard_polls=1\n',
      respond: () => reply,
      ini: `[metrics]\nlisten=127.0.0.1:${metricsPort}\n`,
    });
    prometheus = await startPrometheus(`127.0.0.1:${metricsPort}`);
  });
  after(async () => {
    await prometheus?.stop();
    await t?.stop();
  });

  test('a payment, a refusal and an unreported sale reach Prometheus with their values', async () => {
    reply = { status: 201, body: { data: 42 } };
    assert.equal((await payByDebit(t)).at(-1).status, 'approved');
    assert.equal((await payByDebit(t, { transaction_value: '12,51' })).at(-1).status, 'unauthorized');
    reply = { status: 503, body: { message: 'fora do ar' } };
    assert.equal((await payByDebit(t)).at(-1).status, 'approved');
    // A session start with a token of another key, and a peer that speaks no TLS.
    const refused = await exchange(t.client, {
      route: '/session/start', type: 'session', token: signToken(sessionClaims(), { secret: 'x'.repeat(32) }),
    });
    assert.deepEqual(refused, errorReply('Acesso não autorizado.'));
    await rawExchange(t.svc.port, 'GET / HTTP/1.1\r\n\r\n');

    const expected = {
      'up{job="kelvora"}': 1,
      kelvora_up: 1,
      'kelvora_transactions_total{operation="payment",outcome="approved"}': 2,
      'kelvora_transactions_total{operation="payment",outcome="refused"}': 1,
      'kelvora_transactions_total{operation="payment",outcome="failed"}': 0,
      'kelvora_sales_report_attempts_total{result="accepted"}': 1,
      kelvora_sales_reports_pending: 1,
      'kelvora_dialogue_duration_seconds_count': 3,
      kelvora_library_loaded: 1,
      kelvora_library_load_failed: 0,
      kelvora_pending_backups: 0,
      kelvora_sessions: 1,
      kelvora_connections: 1,
      kelvora_dialogue_running: 0,
      kelvora_listener_up: 1,
      'kelvora_sessions_refused_total{reason="unauthorized"}': 1,
      'kelvora_rejected_connections_total{reason="tls"}': 1,
      'kelvora_rejected_connections_total{reason="origin"}': 0,
      'kelvora_build_info{simulator="true",version="1.0.0.4"}': 1,
    };
    const seen = {};
    await waitFor(async () => {
      for (const [expression, value] of Object.entries(expected)) seen[expression] = await query(prometheus, expression);
      return Object.entries(expected).every(([expression, value]) => seen[expression] === value);
    }, 20000 * timeScale, () => JSON.stringify(seen));

    // Values that only grow or move with the clock: checked for their range.
    assert.ok(await query(prometheus, 'kelvora_sales_report_attempts_total{result="unanswered"}') >= 1);
    assert.ok(await query(prometheus,
      'kelvora_library_call_duration_seconds_count{function="ContinuaFuncaoSiTefInterativo"}') > 0);
    assert.ok(await query(prometheus, 'kelvora_oldest_sales_report_age_seconds') >= 0);
    const now = Date.now() / 1000;
    const started = await query(prometheus, 'kelvora_start_time_seconds');
    assert.ok(started > now - 120 && started <= now, `start time ${started}`);
    const expiry = await query(prometheus, 'kelvora_certificate_expiry_timestamp_seconds');
    assert.ok(expiry > now + 86400, `certificate expiry ${expiry}`);
  });

  test('the endpoint writes the Prometheus text format, or OpenMetrics when asked', async () => {
    const text = await get(metricsPort, '/metrics');
    assert.equal(text.status, 200);
    assert.equal(text.type, 'text/plain; version=0.0.4; charset=utf-8');
    assert.match(text.body, /^# TYPE kelvora_transactions_total counter$/m);
    const open = await get(metricsPort, '/metrics', { Accept: 'application/openmetrics-text; version=1.0.0' });
    assert.equal(open.type, 'application/openmetrics-text; version=1.0.0; charset=utf-8');
    assert.match(open.body, /^# TYPE kelvora_transactions counter$/m);
    assert.ok(open.body.endsWith('# EOF\n'));
    // No value of one sale in any label: the sale id, payer and amounts above never appear.
    assert.doesNotMatch(open.body, /4821|Maria|10,00|12,51|CAIXA01/);
  });

  test('requests other than GET of /metrics and /health are refused, and bad bytes get 400', async () => {
    assert.equal((await get(metricsPort, '/admin')).status, 404);
    assert.match(await rawExchange(metricsPort, 'POST /metrics HTTP/1.1\r\nHost: localhost\r\n\r\n'), /^HTTP\/1\.1 405 /);
    assert.match(await rawExchange(metricsPort, '\x16\x03\x01\x00\x05hello\r\n\r\n'), /^HTTP\/1\.1 400 /);
    assert.match(await rawExchange(metricsPort, `GET /metrics HTTP/1.1\r\nX: ${'a'.repeat(9000)}`),
      /^HTTP\/1\.1 431 /);
    // The endpoint still answers after them.
    assert.equal((await get(metricsPort, '/health')).status, 200);
  });

  test('a client that sends nothing is answered 408 within the time limit, and holds nobody up', async () => {
    const started = Date.now();
    const silent = rawExchange(metricsPort, null);
    await new Promise((resolve) => { setTimeout(resolve, 100); });
    assert.equal((await get(metricsPort, '/health')).status, 200);
    assert.match(await silent, /^HTTP\/1\.1 408 /);
    const waited = Date.now() - started;
    assert.ok(waited >= 1500 && waited < 2000 + 3000 * timeScale, `${waited} ms`);
  });

  test('twenty silent connections held open do not keep a scrape from its answer', async () => {
    const idle = [];
    for (let i = 0; i < 20; i += 1) {
      idle.push(await new Promise((resolve, reject) => {
        const socket = net.connect(metricsPort, '127.0.0.1', () => resolve(socket));
        socket.on('error', () => {});
        socket.once('error', reject);
      }));
    }
    try {
      const started = Date.now();
      assert.equal((await get(metricsPort, '/health')).status, 200);
      assert.equal((await get(metricsPort, '/metrics')).status, 200);
      assert.ok(Date.now() - started < 1000 * timeScale, `${Date.now() - started} ms`);
    } finally {
      for (const socket of idle) socket.destroy();
    }
  });

  test('without a token, a page that rebinds its own name to the till is refused', async () => {
    const asked = (host) => rawExchange(metricsPort, `GET /metrics HTTP/1.1\r\nHost: ${host}\r\n\r\n`);
    assert.match(await asked(`attacker.example:${metricsPort}`), /^HTTP\/1\.1 421 /);
    assert.match(await asked(`localhost:${metricsPort}`), /^HTTP\/1\.1 200 /);
  });

  test('/health is 200 while the till takes payments and 503 while its listener is paused', async () => {
    const up = await get(metricsPort, '/health');
    assert.equal(up.status, 200);
    assert.equal(up.type, 'application/json; charset=utf-8');
    const body = JSON.parse(up.body);
    assert.equal(body.status, 'ok');
    assert.deepEqual(body.listener, { up: true, port: t.svc.port });
    assert.equal(body.library.state, 'loaded');
    assert.equal(body.backups.pending, 0);
    assert.equal(body.sales_reports.pending, 1);
    assert.equal(body.last_error.message, 'Registro de transação sem resposta da API de vendas.');

    await t.svc.service.pause();
    const paused = await get(metricsPort, '/health');
    assert.equal(paused.status, 503);
    assert.deepEqual(JSON.parse(paused.body).listener, { up: false, port: 0 });
    await waitFor(async () => (await query(prometheus, 'kelvora_listener_up')) === 0, 10000 * timeScale);
    await t.svc.service.resume();
    assert.equal((await get(metricsPort, '/health')).status, 200);
  });
});

describe('an endpoint of its own', () => {
  const started = [];
  after(async () => {
    for (const svc of started) await svc.stop();
  });
  const start = async (ini, options = {}) => {
    const svc = await startProtocolService({ ini, ...options });
    started.push(svc);
    return svc;
  };

  test('/health is 503 once the library could not be loaded', async () => {
    const metricsPort = await freePort();
    const svc = await start(`[metrics]\nlisten=127.0.0.1:${metricsPort}\n`, { simulator: false });
    assert.ok((await readServiceLogTexts(svc.baseDir)).includes(
      `Métricas em http://127.0.0.1:${metricsPort}/metrics e /health.`), 'the log names the endpoint');
    assert.equal((await get(metricsPort, '/health')).status, 200, 'not loaded yet is no failure');
    const client = await svc.connect();
    const session = await openSession(client, sessionClaims());
    client.send(JSON.stringify({
      route: '/transaction', session_uuid: session.session_uuid, type: 'transaction', operation: '0',
      payer_name: 'Maria', transaction_value: '10,00',
    }));
    assert.equal(JSON.parse(await client.next(10000)).type, 'error');
    await client.terminate();
    const health = await get(metricsPort, '/health');
    assert.equal(health.status, 503);
    const body = JSON.parse(health.body);
    assert.equal(body.status, 'unavailable');
    assert.equal(body.library.state, 'load_failed');
    assert.ok(body.library.error.length > 0);
    assert.match(body.last_error.message, /^Falha ao carregar a biblioteca do SiTef: /);
    assert.match(await (await fetch(`http://127.0.0.1:${metricsPort}/metrics`)).text(),
      /^kelvora_library_load_failed 1$/m);
  });

  test('outside the loopback network the endpoint needs its token, and refuses to start without one', async () => {
    const token = 'e2e-metrics-token-0123456789';
    const metricsPort = await freePort();
    await start(`[metrics]\nlisten=0.0.0.0:${metricsPort}\ntoken=${token}\n`);
    assert.equal((await get(metricsPort, '/metrics')).status, 401);
    assert.equal((await get(metricsPort, '/health', { Authorization: 'Bearer wrong-token-0123456789' })).status, 401);
    assert.equal((await get(metricsPort, '/metrics', { Authorization: `Bearer ${token}` })).status, 200);

    const refusedPort = await freePort();
    const refused = await start(`[metrics]\nlisten=0.0.0.0:${refusedPort}\n`);
    assert.ok((await readServiceLogTexts(refused.baseDir)).includes(
      `[metrics] listen=0.0.0.0:${refusedPort} fora do loopback exige [metrics] token: métricas não iniciadas.`));
    await assert.rejects(get(refusedPort, '/metrics'));
  });
});
