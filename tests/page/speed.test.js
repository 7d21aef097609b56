"use strict";
// A measurement, not a timer: with 500 remnants, how long applying one state document takes,
// including style, layout and the next frame. Prints medians with their budgets; never fails on a
// slow machine. What it asserts is that the work was really done, and no more than that: a
// document with one changed remnant touches that remnant's row and no other.
const { test, after } = require("node:test");
const assert = require("node:assert/strict");
const h = require("./harness");

after(h.closeBrowser);

const ROWS = 500;
const FRAME_MS = 1000 / 60;

function bigDoc(n, rename) {
    const rows = [];
    for (let i = 0; i < n; i++) rows.push(h.remnant(i, { name: `${rename}Remnant number ${i}`, fav: i % 7 === 0, collection: ["DEFAULT", "PADS", "DRUMS"][i % 3],
        origin: i % 11 === 5 ? "MORPHED" : "", morphSourceKey: i % 11 === 5 ? `13/12/26|08:${String((i - 3) % 60).padStart(2, "0")}:00#${i - 3}` : "" }));
    return h.stateDoc({ state: "liminal", canOffer: true, fragment: h.fragment([40, 60, 80, 100]), currentRemnantIndex: 10, remnants: rows });
}
const oneRenamed = (i) => { const d = bigDoc(ROWS, ""); d.remnants[250].name = `one ${i}`; return d; };

// sync: the document applied and the page's style and layout brought up to date (what the
// page's own work costs); frame: from the call until the next frame has been painted (includes
// waiting for that frame, the lineage drawing and paint). Each document is given as the text the
// plug-in sends.
async function measure(p, docs) {
    return p.page.evaluate(async (list) => {
        const sync = [], frame = [];
        for (const text of list) {
            await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
            const t0 = performance.now();
            window.talvorReceiveState(text);
            void document.getElementById("remnantList").offsetHeight;
            sync.push(performance.now() - t0);
            await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
            frame.push(performance.now() - t0);
        }
        const med = (a) => a.slice().sort((x, y) => x - y)[Math.floor(a.length / 2)];
        return { sync: med(sync), frame: med(frame), syncMin: Math.min(...sync), frameMin: Math.min(...frame) };
    }, docs.map((d) => JSON.stringify(d)));
}

async function openLargeArchive() {
    const p = await h.openPage();
    await p.feed(bigDoc(ROWS, ""));
    await p.page.click(".archive-btn");
    await p.page.waitForTimeout(900);   // past the press hold, and every row built
    await p.page.waitForFunction(() => document.querySelectorAll(".remnant-item.placeholder").length === 0, null, { timeout: 20000 });
    return p;
}

test("500 remnants: a document's cost, with the archive closed and open", async () => {
    const p = await h.openPage();
    await p.feed(bigDoc(ROWS, ""));
    const closed = await measure(p, Array.from({ length: 15 }, () => bigDoc(ROWS, "")));
    await p.page.click(".archive-btn");
    await p.page.waitForTimeout(900);
    const same = await measure(p, Array.from({ length: 15 }, () => bigDoc(ROWS, "")));
    const one = await measure(p, Array.from({ length: 15 }, (_, i) => oneRenamed(i)));
    const all = await measure(p, Array.from({ length: 15 }, (_, i) => bigDoc(ROWS, `R${i} `)));
    // A document renaming every remnant: the rows in view show it at once, the last row only over
    // the following frames; then every row.
    const names = () => Array.from(document.querySelectorAll("#remnantList > .remnant-item .r-name")).map((f) => f.value);
    const t0 = Date.now();
    const first = await p.page.evaluate((text) => {
        window.talvorReceiveState(text);
        const f = Array.from(document.querySelectorAll("#remnantList > .remnant-item .r-name")).map((n) => n.value);
        return { top: f.slice(0, 12), lastDrawn: f[f.length - 1].startsWith("Z "), count: f.length };
    }, JSON.stringify(bigDoc(ROWS, "Z ")));
    assert.deepEqual(first, { top: Array.from({ length: 12 }, (_, i) => `Z Remnant number ${i}`), lastDrawn: false, count: ROWS });
    await p.page.waitForFunction((want) => document.querySelector("#remnantList > .remnant-item:last-child .r-name").value === want,
                                 `Z Remnant number ${ROWS - 1}`, { timeout: 20000 });
    const filled = Date.now() - t0;
    assert.deepEqual((await p.page.evaluate(names)).filter((name, i) => name !== `Z Remnant number ${i}`), []);

    // A document arriving just after a frame is painted in the next one, about 16.7 ms later: the
    // frame figure counts the frames it took.
    const ms = (v) => v.toFixed(1) + " ms";
    const frames = (v) => Math.max(1, Math.round(v / FRAME_MS));
    const line = (name, m, budget) => `${name}: ${ms(m.sync)} applied + layout${budget ? ` (budget ${budget[0]} ms)` : ""}, ` +
        `${ms(m.frame)} to the painted frame = ${frames(m.frame)} frame${frames(m.frame) > 1 ? "s" : ""}${budget ? ` (budget ${budget[1]})` : ""}; ` +
        `minimum ${ms(m.syncMin)} / ${ms(m.frameMin)}`;
    const report = [
        line("archive closed", closed), line("archive open, nothing changed", same),
        line("one row changed", one, [2, 1]),
        line(`all ${ROWS} rows changed`, all, [8, 2]),
        `rows beyond the view all drawn ${filled} ms after a document renaming every remnant`
    ];
    console.log(`# ${ROWS} remnants, medians of 15, load average ${require("node:os").loadavg()[0].toFixed(1)}:\n# ` + report.join("\n# "));
    await p.close();
});

test("a document touches only the rows whose remnant it changed", async () => {
    const p = await openLargeArchive();
    // Every change to the list's elements, row contents included, until touched() is asked: the
    // rows it happened in (by archive index), and the rows taken out of the list and put in.
    const watch = () => p.page.evaluate(() => {
        window.__mutations = [];
        window.__observer = new MutationObserver((records) => window.__mutations.push(...records));
        window.__observer.observe(document.getElementById("remnantList"), { childList: true, subtree: true, attributes: true, characterData: true });
        window.__rows = Array.from(document.querySelectorAll("#remnantList > .remnant-item"));
    });
    const touched = () => p.page.evaluate(() => {
        window.__mutations.push(...window.__observer.takeRecords());
        window.__observer.disconnect();
        const list = document.getElementById("remnantList"), rows = new Set(), removed = [], added = [];
        for (const m of window.__mutations) {
            const node = m.target.nodeType === 1 ? m.target : m.target.parentElement;
            if (m.target !== list) { rows.add(+node.closest(".remnant-item").dataset.index); continue; }
            m.removedNodes.forEach((n) => removed.push(+n.dataset.index));
            m.addedNodes.forEach((n) => added.push(+n.dataset.index));
        }
        const now = Array.from(document.querySelectorAll("#remnantList > .remnant-item"));
        return { rows: Array.from(rows).sort((a, b) => a - b), removed, added, sameElements: now.length === window.__rows.length && now.every((r, i) => r === window.__rows[i]) };
    });
    const nothing = { rows: [], removed: [], added: [], sameElements: true };

    await watch();
    await p.feed(bigDoc(ROWS, ""));
    assert.deepEqual(await touched(), nothing, "an unchanged document");

    await watch();
    await p.feed(oneRenamed(1));
    assert.deepEqual(await touched(), Object.assign({}, nothing, { rows: [250] }), "one remnant renamed");
    assert.equal(await p.page.locator('.remnant-item[data-index="250"] .r-name').inputValue(), "one 1");

    // the current remnant moving from row 10 to row 3 redraws those two rows
    await watch();
    const moved = oneRenamed(1);
    moved.currentRemnantIndex = 3;
    await p.feed(moved);
    assert.deepEqual(await touched(), Object.assign({}, nothing, { rows: [3, 10] }), "the current remnant moved");
    assert.ok(await p.hasClass('.remnant-item[data-index="3"]', "selected"));
    assert.equal(await p.text('.remnant-item[data-index="3"] .r-status'), "Selected");
    assert.equal(await p.hasClass('.remnant-item[data-index="10"]', "selected"), false);
    await p.close();
});
