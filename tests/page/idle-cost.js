// What the page costs at rest: 1,000 remnants, the state document fed every 64 ms as the plug-in
// does, measured over a stretch of seconds with the Chrome DevTools Protocol's Performance.getMetrics
// (the page's main thread) and with /proc (every process of the browser: compositor, raster,
// GPU). Prints figures; not a test.
//   node tests/page/idle-cost.js [seconds]     (TALVOR_PAGE_HTML names the page, as for the tests)
"use strict";
const fs = require("node:fs");
const os = require("node:os");
const h = require("./harness");

const SECONDS = Number(process.argv[2]) > 0 ? Number(process.argv[2]) : 8;
const REMNANTS = 1000;
const TICK = 100;   // USER_HZ on Linux

function rows(n) {
    const out = [];
    for (let i = 0; i < n; i++) {
        out.push(h.remnant(i, { name: `Remnant number ${i}`, fav: i % 7 === 0, collection: ["DEFAULT", "PADS", "DRUMS"][i % 3],
            origin: i % 11 === 5 ? "MORPHED" : "", morphSourceKey: i % 11 === 5 ? `13/12/26|08:${String((i - 3) % 60).padStart(2, "0")}:00#${i - 3}` : "" }));
    }
    return out;
}

const CASES = [
    { name: "waiting", doc: () => h.stateDoc({ remnants: rows(REMNANTS) }) },
    { name: "liminal (a fragment sounding)", doc: () => h.stateDoc({ state: "liminal", canOffer: true, fragment: h.fragment([45, 72, 12, 95]), remnants: rows(REMNANTS) }) },
    { name: "liminal, archive open", doc: () => h.stateDoc({ state: "liminal", canOffer: true, fragment: h.fragment([45, 72, 12, 95]), remnants: rows(REMNANTS) }), archive: true }
];

// CPU seconds of every process below this one (the browser and its helpers).
function descendantsCpu() {
    const parent = new Map();
    const cpu = new Map();
    for (const d of fs.readdirSync("/proc")) {
        if (!/^\d+$/.test(d)) continue;
        let stat;
        try { stat = fs.readFileSync(`/proc/${d}/stat`, "utf8"); } catch (e) { continue; }
        const f = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
        parent.set(+d, +f[1]);
        cpu.set(+d, (+f[11] + +f[12]) / TICK);
    }
    let total = 0;
    for (const [pid, c] of cpu) {
        for (let p = parent.get(pid); p; p = parent.get(p)) if (p === process.pid) { total += c; break; }
    }
    return total;
}

async function metrics(cdp) {
    const { metrics: list } = await cdp.send("Performance.getMetrics");
    const m = {};
    for (const x of list) m[x.name] = x.value;
    return m;
}

async function measure(c) {
    const p = await h.openPage();
    const text = JSON.stringify(c.doc());
    // The plug-in evaluates "talvorReceiveState(<document>)": the page parses and applies it.
    await p.page.evaluate((t) => {
        window.__idleDoc = t;
        window.talvorReceiveState(JSON.parse(t));
        window.__idleTimer = setInterval(() => window.talvorReceiveState(JSON.parse(window.__idleDoc)), 64);
    }, text);
    if (c.archive) {
        await p.page.click(".archive-btn");
        await p.page.mouse.move(2, 2);
    }
    const cdp = await p.page.context().newCDPSession(p.page);
    await cdp.send("Performance.enable", { timeDomain: "threadTicks" });
    await p.page.waitForTimeout(2500);   // start-up, the first documents and the rows' building are over
    const m0 = await metrics(cdp), cpu0 = descendantsCpu(), t0 = process.hrtime.bigint();
    await p.page.waitForTimeout(SECONDS * 1000);
    const m1 = await metrics(cdp), cpu1 = descendantsCpu();
    const wall = Number(process.hrtime.bigint() - t0) / 1e9;
    await p.page.evaluate(() => clearInterval(window.__idleTimer));
    await p.close();
    const d = (k) => (m1[k] || 0) - (m0[k] || 0);
    const pct = (s) => (s / wall * 100).toFixed(1) + " %";
    return `${c.name}: main thread ${pct(d("TaskDuration"))} of one core (script ${pct(d("ScriptDuration"))}, style ${pct(d("RecalcStyleDuration"))}, ` +
           `layout ${pct(d("LayoutDuration"))}; ${d("RecalcStyleCount")} style and ${d("LayoutCount")} layout passes), ` +
           `all browser processes ${pct(cpu1 - cpu0)}`;
}

(async () => {
    const lines = [];
    for (const c of CASES) lines.push(await measure(c));
    await h.closeBrowser();
    console.log(`idle cost, ${REMNANTS} remnants, a document every 64 ms, ${SECONDS} s each, load average ${os.loadavg()[0].toFixed(1)} on ${os.cpus().length} cores:`);
    for (const l of lines) console.log("  " + l);
})().catch((e) => { console.error(e); process.exit(1); });
