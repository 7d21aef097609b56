// Drives the plug-in page in headless Chromium with a stand-in for the native bridge.
// The stand-in records every emitted action; state documents are fed through a recording
// proxy so every key the page reads is known. Each page's recordings are checked against
// bridge-contract.json when the page is closed.
"use strict";
const fs = require("node:fs");
const path = require("node:path");
const assert = require("node:assert/strict");
const { chromium } = require("playwright-core");

// The assembled page (Source/page joined by cmake/TalvorPage.cmake): CTest names the one its build
// embeds; on their own the tests take the release build's (./talvor page-html writes it).
const PAGE_PATH = path.resolve(process.env.TALVOR_PAGE_HTML || path.join(__dirname, "../../build/release/TalvorWebUI.html"));
if (!fs.existsSync(PAGE_PATH)) throw new Error(`no assembled page at ${PAGE_PATH}: run ./talvor page-html first`);
const CONTRACT = JSON.parse(fs.readFileSync(path.join(__dirname, "bridge-contract.json"), "utf8"));
const CHROMIUM = process.env.TALVOR_CHROMIUM || "/usr/bin/chromium";

// Keys of the nested objects of the state document (not part of the contract file, fixed by the
// same protocol tables).
const FRAGMENT_KEYS = ["valid", "erosion", "scatter", "rupture", "mirror", "veil", "enginesAtMax", "levels"];
const ENGINE_SLOT_KEYS = ["erosion", "scatter", "rupture", "mirror", "veil"];
const LEVEL_KEYS = ["name", "cls"];
const LOCK_KEYS = ["erosion", "scatter", "rupture", "mirror"];

const BRIDGE_INIT = `(() => {
    const params = window.__talvorHarness || {};
    if (!sessionStorage.getItem("__talvorHarnessInit")) {
        sessionStorage.setItem("__talvorHarnessInit", "1");
        localStorage.clear();
        for (const [k, v] of Object.entries(params.storage || {})) localStorage.setItem(k, v);
    }
    window.__actions = [];
    window.__reads = { state: [], remnant: [], result: [], fragment: [], muted: [], levels: [], level: [], locked: [], history: [], undo: [], notice: [] };
    if (params.bridge !== false) {
        window.__JUCE__ = { backend: { emitEvent(name, payload) {
            window.__actions.push({ event: name, payload: JSON.parse(JSON.stringify(payload)), t: performance.now() });
        } } };
    }
    const seen = {};
    const note = (kind, key) => {
        if (typeof key !== "string") return;
        const k = kind + ":" + key;
        if (seen[k]) return;
        seen[k] = 1;
        window.__reads[kind].push(key);
    };
    const childKind = { state: { remnants: "remnantList", result: "result", fragment: "fragment", muted: "muted", locked: "locked",
                                 history: "history", undo: "undo", notice: "notice" },
                        fragment: { levels: "levels" }, levels: { erosion: "level", scatter: "level", rupture: "level", mirror: "level", veil: "level" } };
    const wrap = (obj, kind) => {
        if (obj === null || typeof obj !== "object") return obj;
        if (kind === "remnantList") {
            return new Proxy(obj, { get(t, k) { const v = t[k]; return (typeof k === "string" && /^\\d+$/.test(k)) ? wrap(v, "remnant") : v; } });
        }
        if (Array.isArray(obj)) return obj;
        return new Proxy(obj, {
            get(t, k) { note(kind, k); const v = t[k]; const ck = childKind[kind] && childKind[kind][k]; return ck ? wrap(v, ck) : v; },
            has(t, k) { note(kind, k); return k in t; }
        });
    };
    window.__feed = (doc) => window.talvorReceiveState(wrap(doc, "state"));
})();`;

let sharedBrowser = null;

// Playwright starts Chromium with a fresh temporary --user-data-dir of its own; every page then
// gets its own context, so local storage and the page clock never leak between tests.
async function browser() {
    if (sharedBrowser) return sharedBrowser;
    sharedBrowser = await chromium.launch({
        executablePath: CHROMIUM,
        headless: true,
        args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync"]
    });
    return sharedBrowser;
}

async function closeBrowser() {
    if (sharedBrowser) await sharedBrowser.close();
    sharedBrowser = null;
}

// Opens the page. options: bridge (default true), storage (local storage entries set before
// load), viewport, url (another copy of the page), clock (install Playwright's clock).
async function openPage(options = {}) {
    const b = await browser();
    const context = await b.newContext({ viewport: options.viewport || { width: 1000, height: 420 } });
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    const params = { bridge: options.bridge !== false, storage: options.storage || {} };
    await page.addInitScript(`window.__talvorHarness = ${JSON.stringify(params)};`);
    await page.addInitScript(BRIDGE_INIT);
    if (options.userAgentScript) await page.addInitScript(options.userAgentScript);
    if (options.clock) await page.clock.install();
    await page.goto(options.url || "file://" + PAGE_PATH);
    await page.waitForFunction(() => document.readyState === "complete");
    return new TalvorPage(page, errors);
}

class TalvorPage {
    constructor(page, errors) { this.page = page; this.errors = errors; }

    async feed(doc) { await this.page.evaluate((d) => window.__feed(d), doc); }
    // The plug-in's real cadence: the document is fed at once and then every 64 ms while the test
    // acts; a further call swaps the document the stream sends.
    async stream(doc) {
        await this.page.evaluate((d) => {
            window.__streamDoc = d;
            window.__feed(d);
            if (!window.__streamTimer) window.__streamTimer = setInterval(() => window.__feed(window.__streamDoc), 64);
        }, doc);
    }
    async stopStream() { await this.page.evaluate(() => { clearInterval(window.__streamTimer); window.__streamTimer = 0; }); }
    async actions() { return this.page.evaluate(() => window.__actions.map((a) => Object.assign({ event: a.event }, a.payload))); }
    async clearActions() { await this.page.evaluate(() => { window.__actions.length = 0; }); }
    // Actions after "ready" and the start-up "setUiScale" have gone out.
    async settle() { await this.page.waitForTimeout(120); await this.clearActions(); }
    async named(name) { return (await this.actions()).filter((a) => a.action === name); }
    text(selector) { return this.page.locator(selector).textContent(); }
    async classes(selector) { return (await this.page.getAttribute(selector, "class") || "").split(/\s+/).filter(Boolean); }
    async hasClass(selector, cls) { return (await this.classes(selector)).includes(cls); }

    // Checks that every action sent and every key read belong to the protocol, then closes.
    async close() {
        try {
            const actions = await this.page.evaluate(() => window.__actions);
            const reads = await this.page.evaluate(() => window.__reads);
            checkAgainstContract(actions, reads);
            assert.deepEqual(this.errors, [], "page script errors");
            recordForReport(actions, reads);
        } finally {
            await this.page.context().close();
        }
    }
}

const recorded = { actions: new Set(), reads: {} };
function recordForReport(actions, reads) {
    if (actions) for (const a of actions) recorded.actions.add(a.payload.action);
    if (reads) for (const [k, v] of Object.entries(reads)) { recorded.reads[k] = recorded.reads[k] || new Set(); v.forEach((x) => recorded.reads[k].add(x)); }
}

function checkAgainstContract(actions, reads) {
    if (actions) {
        for (const a of actions) {
            assert.equal(a.event, "talvorAction", "bridge event name");
            assert.ok(CONTRACT.actions.includes(a.payload.action), `action ${a.payload.action} is not in the bridge contract`);
        }
    }
    if (!reads) return;
    const allowed = {
        state: CONTRACT.stateKeys, remnant: CONTRACT.remnantKeys, result: CONTRACT.resultKeys,
        fragment: FRAGMENT_KEYS, muted: ENGINE_SLOT_KEYS, levels: ENGINE_SLOT_KEYS, level: LEVEL_KEYS, locked: LOCK_KEYS,
        history: CONTRACT.historyKeys, undo: CONTRACT.undoKeys, notice: CONTRACT.noticeKeys
    };
    for (const [kind, keys] of Object.entries(reads)) {
        for (const k of keys) assert.ok(allowed[kind].includes(k), `the page reads "${k}" from a ${kind} object, which the bridge does not write`);
    }
}

// ---------------------------------------------------------------- state document builders
const LEVELS = [[0, "NULL"], [10, "TRACE"], [30, "LOW"], [50, "MEDIUM"], [70, "HIGH"], [90, "EXTREME"], [100, "VOID"]];
function levelOf(v) {
    if (v <= 0) return { name: "NULL", cls: "lv-null" };
    for (const [limit, name] of LEVELS.slice(1)) if (v < limit) return { name, cls: "lv-" + name.toLowerCase() };
    return { name: "SINGULARITY", cls: "lv-singularity" };
}

function fragment(values = [0, 0, 0, 0], valid = true) {
    const [erosion, scatter, rupture, mirror] = values;
    return {
        valid, erosion, scatter, rupture, mirror, veil: mirror,
        enginesAtMax: values.filter((v) => v >= 100).length,
        levels: { erosion: levelOf(erosion), scatter: levelOf(scatter), rupture: levelOf(rupture), mirror: levelOf(mirror), veil: levelOf(mirror) }
    };
}

function remnant(i, fields = {}) {
    const wave = [];
    for (let j = 0; j < 28; j++) wave.push(Math.round(Math.abs(Math.sin(0.72 * j + 1.7 * (i + 1))) * 24 + 5));
    const r = Object.assign({
        index: i, name: `Remnant ${i + 1}`, date: "13/12/26", time: `08:${String(i % 60).padStart(2, "0")}:00`,
        collection: "DEFAULT", origin: "", fate: "", stableKey: "", morphSourceKey: "", morphSourceName: "",
        hiddenByMerge: false, mergedSourceCount: 0, maxMix: 100, fav: false, invalid: false,
        erosion: 20, scatter: 40, rupture: 60, mirror: 80, engineOrder: [0, 1, 2, 3], waveData: wave
    }, fields);
    if (!fields.stableKey) r.stableKey = `${r.date}|${r.time}#${i}`;
    r.veil = r.mirror;
    return r;
}

function stateDoc(fields = {}) {
    return Object.assign({
        state: "idle", hostBypassed: false, canOffer: false, fromArchive: false, currentRemnantIndex: -1, remnantName: "",
        morphMode: false, morphFragmentActive: false, keeperBias: 0, mutePersistence: true, deltaMode: false,
        globalMix: 100, globalMixCeiling: 100, soloIndex: -1, livePerformanceMode: false, livePressure: 0,
        liveMidiNotes: [36, 37, 38, 39, 40, 41, 42, 43, 48, 49, 50, 51, 44, 45, 46, 47], liveMidiCcs: [1, 74, 71],
        engineOrder: [0, 1, 2, 3], muted: { erosion: false, scatter: false, rupture: false, mirror: false, veil: false },
        fragment: fragment([0, 0, 0, 0], false), remnants: [], archiveNotSaved: false, archiveNotSavedReason: "",
        locked: { erosion: false, scatter: false, rupture: false, mirror: false }, fracturePending: false, fractureTiming: 0,
        history: { count: 0, position: -1, canBack: false, canForward: false }, undo: { count: 0, name: "" }, notice: { id: 0, text: "" }
    }, fields);
}

module.exports = {
    PAGE_PATH, CONTRACT, openPage, closeBrowser, stateDoc, fragment, remnant, levelOf, checkAgainstContract, recorded
};
