"use strict";
// A measurement, not a timer: with 500 remnants, how long applying one state document takes,
// including style, layout and the next frame. Prints the figures; asserts only that the work
// was really done.
const { test, after } = require("node:test");
const assert = require("node:assert/strict");
const h = require("./harness");

after(h.closeBrowser);

function bigDoc(n, rename) {
    const rows = [];
    for (let i = 0; i < n; i++) rows.push(h.remnant(i, { name: `${rename}Remnant number ${i}`, fav: i % 7 === 0, collection: ["DEFAULT", "PADS", "DRUMS"][i % 3],
        origin: i % 11 === 5 ? "MORPHED" : "", morphSourceKey: i % 11 === 5 ? `13/12/26|08:${String((i - 3) % 60).padStart(2, "0")}:00#${i - 3}` : "" }));
    return h.stateDoc({ state: "liminal", canOffer: true, fragment: h.fragment([40, 60, 80, 100]), currentRemnantIndex: 10, remnants: rows });
}

// sync: the document applied and the page's style and layout brought up to date (what the
// page's own work costs); frame: from the call until the next frame has been painted (includes
// waiting for that frame, the lineage drawing and paint).
async function measure(p, docs) {
    return p.page.evaluate(async (list) => {
        const sync = [], frame = [];
        for (const doc of list) {
            await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
            const t0 = performance.now();
            window.talvorReceiveState(JSON.stringify(doc));
            void document.getElementById("remnantList").offsetHeight;
            sync.push(performance.now() - t0);
            await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
            frame.push(performance.now() - t0);
        }
        const med = (a) => a.slice().sort((x, y) => x - y)[Math.floor(a.length / 2)];
        return { sync: med(sync), frame: med(frame), syncMin: Math.min(...sync), frameMin: Math.min(...frame), rows: document.querySelectorAll(".remnant-item").length };
    }, docs);
}

test("500 remnants: applying a state document and redrawing", async () => {
    const p = await h.openPage();
    await p.feed(bigDoc(500, ""));
    // archive closed: the list is not drawn
    const closed = await measure(p, Array.from({ length: 9 }, () => bigDoc(500, "")));
    await p.page.click(".archive-btn");
    await p.page.waitForTimeout(300);
    await p.page.waitForTimeout(600);   // past the press hold
    // archive open, unchanged list: signature compared, no redraw
    const same = await measure(p, Array.from({ length: 9 }, () => bigDoc(500, "")));
    // archive open, one row renamed per document: that row is redrawn
    const one = await measure(p, Array.from({ length: 9 }, (_, i) => { const d = bigDoc(500, ""); d.remnants[250].name = `one ${i}`; return d; }));
    // archive open, every document renames every row: all 500 rows rebuilt (the worst case)
    const changed = await measure(p, Array.from({ length: 9 }, (_, i) => bigDoc(500, `R${i} `)));
    assert.equal(changed.rows, 500);
    // rows beyond the visible part arrive over the following frames
    const t0 = Date.now();
    await p.page.waitForFunction(() => document.querySelectorAll(".remnant-item.placeholder").length === 0, null, { timeout: 20000 });
    const filled = Date.now() - t0;
    assert.equal(await p.page.evaluate(() => document.querySelectorAll(".remnant-item .r-name").length), 500);
    const wires = await p.page.evaluate(() => document.querySelectorAll("#lineageSvg .lineage-wire").length);
    assert.ok(wires > 30);
    // On a shared machine the minimum is the better estimate of the work itself.
    const line = (name, m) => `${name}: applied + layout ${m.sync.toFixed(1)} ms (min ${m.syncMin.toFixed(1)}), ` +
                              `to next painted frame ${m.frame.toFixed(1)} ms (min ${m.frameMin.toFixed(1)}); medians of 9`;
    const report = [line("archive closed", closed), line("archive open, list unchanged", same),
                    line("archive open, one row changed", one), line("archive open, all 500 rows changed", changed),
                    `all 500 rows built ${filled} ms after the last document`];
    console.log("# speed with 500 remnants, load average " + require("node:os").loadavg()[0].toFixed(1) + ":\n# " + report.join("\n# "));
    await p.close();
});
