// Opens scene-import's 3D view pages one after another in ONE headless
// Chromium, driven over its DevTools protocol, and checks each: no console
// error or exception, the scene loaded, its bounding box equal to the one the
// host wrote into the page (1e-4 of the model's size); for a model with
// animations it tells whether a node moves between two times of the first
// clip ("moves" or "still"). Keeps a screenshot of each page.
//
// usage: node --experimental-websocket check_views.mjs CHROMIUM SHOTS_DIR PAGE...
// Prints one line per page; exit 0 when every page passes.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const [browserPath, shots, ...pages] = process.argv.slice(2);
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'views-'));
const browser = spawn(browserPath, [
    '--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--no-first-run', '--remote-debugging-port=0',
    `--user-data-dir=${profile}`, '--window-size=800,600', 'about:blank'],
    // Its own process group, so that ending it also ends its helper processes,
    // which otherwise go on writing into the profile.
    { stdio: ['ignore', 'ignore', 'pipe'], detached: true });

const endpoint = await new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error('the browser did not start')), 30000);
    browser.stderr.on('data', (chunk) => {
        text += chunk;
        const found = text.match(/DevTools listening on (ws:\S+)/);
        if (found) {
            clearTimeout(timer);
            resolve(found[1]);
        }
    });
    browser.on('exit', () => reject(new Error('the browser ended: ' + text.slice(-500))));
});

const socket = new WebSocket(endpoint);
await new Promise((resolve, reject) => { socket.onopen = resolve; socket.onerror = reject; });
let nextId = 1;
const waiting = new Map();
const listeners = [];
socket.onmessage = (event) => {
    const message = JSON.parse(event.data);
    if (message.id && waiting.has(message.id)) {
        const { resolve, reject } = waiting.get(message.id);
        waiting.delete(message.id);
        message.error ? reject(new Error(message.error.message)) : resolve(message.result);
    } else if (message.method) {
        listeners.forEach((listener) => listener(message));
    }
};
function send(method, params = {}, sessionId) {
    const id = nextId++;
    socket.send(JSON.stringify({ id, method, params, sessionId }));
    return new Promise((resolve, reject) => waiting.set(id, { resolve, reject }));
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const { targetId } = await send('Target.createTarget', { url: 'about:blank' });
const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
const call = (method, params) => send(method, params, sessionId);
let problems = [];
listeners.push((m) => {
    if (m.sessionId !== sessionId)
        return;
    if (m.method === 'Runtime.consoleAPICalled' && (m.params.type === 'error' || m.params.type === 'warning'))
        problems.push('console ' + m.params.type + ': ' + m.params.args.map((a) => a.value ?? a.description).join(' '));
    else if (m.method === 'Runtime.exceptionThrown')
        problems.push('exception: ' + (m.params.exceptionDetails.exception?.description || m.params.exceptionDetails.text));
    else if (m.method === 'Log.entryAdded' && m.params.entry.level === 'error')
        problems.push('log: ' + m.params.entry.text);
});
await call('Runtime.enable');
await call('Log.enable');
await call('Page.enable');
const evaluate = async (expression) =>
    (await call('Runtime.evaluate', { expression, returnByValue: true, awaitPromise: true })).result.value;

let failed = 0;
for (const page of pages) {
    problems = [];
    const name = path.basename(page, '.html');
    await call('Page.navigate', { url: 'file://' + path.resolve(page) });
    let state = null;
    for (let waited = 0; waited < 60000; waited += 100) {
        await sleep(100);
        state = await evaluate('window.sceneView && { ready: sceneView.ready, error: sceneView.error }').catch(() => null);
        if (state && (state.ready || state.error))
            break;
    }
    const facts = [];
    if (!state || !state.ready) {
        problems.push('not loaded: ' + (state && state.error ? state.error : 'time-out'));
    } else {
        const check = await evaluate(`(() => {
            const ours = JSON.parse(document.getElementById('bounds')?.textContent || 'null');
            const box = sceneView.box;
            let boxOk = ours === null && box === null, worst = 0;
            if (ours && box) {
                const size = Math.max(1, ...ours.max.map((m, i) => m - ours.min[i]));
                for (const k of ['min', 'max'])
                    for (let i = 0; i < 3; ++i)
                        worst = Math.max(worst, Math.abs(ours[k][i] - box[k][i]) / size);
                boxOk = worst <= 1e-4;
            }
            const clip = sceneView.clips[0];
            let moved = null;
            if (clip) {
                const a = sceneView.poseAt(clip.duration * 0.3), b = sceneView.poseAt(clip.duration * 0.7);
                moved = a.some((v, i) => Math.abs(v - b[i]) > 1e-6);
            }
            return { boxOk, worst, ours, box, clips: sceneView.clips.length, moved, title: document.title };
        })()`);
        facts.push(`box ${check.boxOk ? 'ok' : 'differs'} (${check.worst.toExponential(1)})`);
        if (!check.boxOk)
            problems.push(`box ${JSON.stringify(check.box)} loaded, ${JSON.stringify(check.ours)} written`);
        facts.push(`${check.clips} clips`);
        if (check.moved !== null)
            facts.push(check.moved ? 'moves' : 'still');
        await sleep(300);
    }
    const shot = await call('Page.captureScreenshot', { format: 'png' });
    const title = (await evaluate('document.title').catch(() => '')) || name;
    // Screenshots named after the model: "3DS/fels.3ds" gives 3DS_fels.3ds.png.
    fs.writeFileSync(path.join(shots, `${name}_${title.replace(/[^\w.-]+/g, '_')}.png`),
                     Buffer.from(shot.data, 'base64'));
    if (problems.length)
        ++failed;
    console.log(`${problems.length ? 'FAILED' : 'ok'}\t${title}\t${facts.join(', ')}${problems.length ? '\t' + problems.join('; ') : ''}`);
}
const ended = new Promise((resolve) => browser.once('exit', resolve));
try {
    process.kill(-browser.pid);
} catch {
    browser.kill();
}
await ended;
// Removing the profile is housekeeping, not a check: a helper process that is
// still ending must not turn a passing run into a failure.
try {
    fs.rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
} catch (error) {
    console.error(`note: could not remove ${profile}: ${error.message}`);
}
process.exit(failed ? 1 : 0);
