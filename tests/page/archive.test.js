"use strict";
const { test, after } = require("node:test");
const assert = require("node:assert/strict");
const h = require("./harness");

after(h.closeBrowser);

const act = (action, fields = {}) => Object.assign({ event: "talvorAction", action }, fields);

function archive(fields = {}) {
    const remnants = [
        h.remnant(0, { name: "Glass Cathedral", collection: "PADS", fav: true, erosion: 5, mirror: 95 }),
        h.remnant(1, { name: "broken choir", collection: "VOCALS", erosion: 75 }),
        h.remnant(2, { name: "Dust", collection: "DRUMS", invalid: true }),
        h.remnant(3, { name: "Hidden one", hiddenByMerge: true }),
        h.remnant(4, { name: "Merged ruin", origin: "MERGED", mergedSourceCount: 2, erosion: 100 }),
        h.remnant(5, { name: "Ashen Glass", collection: "PADS", scatter: 0 })
    ];
    return h.stateDoc(Object.assign({ remnants }, fields));
}

async function open(p) {
    await p.page.click(".archive-btn");
    await p.page.waitForTimeout(280);
    await p.clearActions();
}
const shown = (p) => p.page.evaluate(() => Array.from(document.querySelectorAll("#remnantList .remnant-item")).map((r) => +r.dataset.index));
async function rowClick(p, gi, options) {
    const box = await p.page.locator(`.remnant-item[data-index="${gi}"] .r-num`).boundingBox();
    await p.page.mouse.click(box.x + box.width / 2, box.y + box.height / 2, options);
}

test("listing, tabs, search, vessel and level filters", async () => {
    const p = await h.openPage();
    await p.feed(archive());
    await open(p);
    assert.deepEqual(await shown(p), [0, 1, 2, 4, 5]);
    assert.equal(await p.text("#filterCount"), "5 REMNANTS");
    // search: start, middle and end of a name, any case
    for (const [term, want] of [["glass", [0, 5]], ["CHOI", [1]], ["uin", [4]], ["  dust ", [2]], ["zz", []]]) {
        await p.page.fill("#archiveSearchInput", term);
        assert.deepEqual(await shown(p), want, term);
    }
    assert.equal(await p.text("#emptyMsg"), "no remnants match current filter");
    assert.equal(await p.text("#filterCount"), "0 / 5 SHOWN");
    assert.ok(await p.hasClass("#archiveSearchWrap", "has-text"));
    await p.page.click("#archiveSearchClear");
    assert.deepEqual(await shown(p), [0, 1, 2, 4, 5]);
    assert.equal(await p.page.evaluate(() => document.activeElement.id), "archiveSearchInput");
    await p.page.waitForTimeout(280);
    // vessels
    await p.page.click("#vesselToggle");
    assert.ok(await p.hasClass("#vesselPanel", "open"));
    await p.page.waitForTimeout(280);   // clicks right after a press are swallowed
    await p.page.click('#vesselFilters .pill[data-value="PADS"]');
    assert.deepEqual(await shown(p), [0, 5]);
    assert.equal(await p.text("#filterCount"), "2 / 5 SHOWN");
    await p.page.click('#vesselFilters .pill[data-value="VOCALS"]');
    assert.deepEqual(await shown(p), [0, 1, 5]);
    await p.page.click("#vesselToggle", { button: "right" });
    assert.deepEqual(await shown(p), [0, 1, 2, 4, 5]);
    await p.page.waitForTimeout(280);
    // levels: Mirror's pills filter the Mirror value, Erosion's the Erosion value
    await p.page.click("#tagToggle");
    assert.equal(await p.hasClass("#vesselPanel", "open"), false);
    await p.page.waitForTimeout(280);
    await p.page.click('#f-veil .pill[data-value="VOID"]');
    assert.deepEqual(await shown(p), [0]);
    await p.page.click('#f-veil .pill[data-value="VOID"]');
    await p.page.click('#f-erosion .pill[data-value="SINGULARITY"]');
    await p.page.click('#f-erosion .pill[data-value="EXTREME"]');
    assert.deepEqual(await shown(p), [1, 4]);
    assert.ok(await p.hasClass("#tagToggle", "active"));
    await p.page.click("#tagToggle", { button: "right" });
    assert.deepEqual(await shown(p), [0, 1, 2, 4, 5]);
    await p.page.waitForTimeout(280);
    // favourites tab
    await p.page.click("#tabFav");
    assert.deepEqual(await shown(p), [0]);
    assert.equal(await p.text("#filterCount"), "1 REMNANT");
    await p.page.waitForTimeout(600);   // past the interaction hold of the tab press
    await p.feed(archive({ remnants: [h.remnant(0)] }));
    assert.equal(await p.text("#emptyMsg"), "no favourites yet — star a remnant");
    assert.equal(await p.text("#filterCount"), "");
    await p.close();
});

test("row cells: number, wave or rejection, engine cells in the row's order, status, sever or delete", async () => {
    const p = await h.openPage();
    await p.feed(archive({ currentRemnantIndex: 1, remnants: archive().remnants.map((r) => (r.index === 1 ? Object.assign(r, { engineOrder: [3, 2, 1, 0] }) : r)) }));
    await open(p);
    const rows = await p.page.evaluate(() => Array.from(document.querySelectorAll(".remnant-item")).map((r) => ({
        num: r.querySelector(".r-num").textContent, wave: r.querySelectorAll(".r-wave path").length, reject: r.querySelector(".r-reject")?.textContent || "",
        engines: Array.from(r.querySelectorAll(".r-eng")).map((e) => e.textContent), status: r.querySelector(".r-status").textContent,
        end: r.lastElementChild.className, colour: getComputedStyle(r).getPropertyValue("--r-wave-col").trim()
    })));
    assert.deepEqual(rows[0], { num: "01", wave: 1, reject: "", engines: ["EROSIONTRACE", "SCATTERMEDIUM", "VEILHIGH", "MIRRORVOID"], status: "", end: "del-btn", colour: "#40a8ff" });
    assert.deepEqual(rows[1].engines, ["MIRROREXTREME", "VEILHIGH", "SCATTERMEDIUM", "EROSIONEXTREME"]);
    assert.equal(rows[1].status, "Selected");
    assert.equal(rows[2].reject, "THE KEEPER REJECTSTHIS FALSE MEMORY");
    assert.equal(rows[2].wave, 0);
    assert.equal(rows[3].end, "del-btn sever-btn");
    assert.equal(rows[3].status, "MERGED");
    await p.close();
});

test("row gestures send their action with the row's index and key", async () => {
    const p = await h.openPage();
    const doc = archive();
    await p.feed(doc);
    await open(p);
    await p.page.click('.remnant-item[data-index="1"] .r-star');
    assert.deepEqual(await p.actions(), [act("toggleFavourite", { index: 1, key: doc.remnants[1].stableKey })]);
    assert.equal(await p.text("#tabFavCount"), "2");
    assert.ok(await p.hasClass('.remnant-item[data-index="1"]', "is-fav"));
    await p.page.waitForTimeout(280);
    await p.clearActions();
    await p.page.selectOption('.remnant-item[data-index="1"] .r-vessel', "BASS");
    assert.deepEqual(await p.actions(), [act("setRemnantCollection", { index: 1, collection: "BASS", key: doc.remnants[1].stableKey })]);
    await p.clearActions();
    await p.page.click('.remnant-item[data-index="5"] .del-btn');
    assert.deepEqual(await p.actions(), [act("deleteRemnant", { index: 5, key: doc.remnants[5].stableKey })]);
    assert.deepEqual(await shown(p), [0, 1, 2, 4]);
    assert.equal(await p.text("#archiveCount"), "4");
    await p.page.waitForTimeout(280);
    await p.clearActions();
    await p.page.click('.remnant-item[data-index="4"] .sever-btn');
    assert.deepEqual(await p.actions(), [act("severRemnant", { index: 4, key: doc.remnants[4].stableKey })]);
    await p.page.waitForTimeout(280);
    await p.clearActions();
    // an invalid row is not loaded; a valid one is, closing the dialog
    await rowClick(p, 2);
    assert.deepEqual(await p.actions(), []);
    await rowClick(p, 0);
    assert.deepEqual(await p.actions(), [act("loadRemnant", { index: 0, key: doc.remnants[0].stableKey })]);
    assert.equal(await p.hasClass("#overlay", "open"), false);
    await p.close();
});

test("a star the plug-in did not take is undone by the next document", async () => {
    const p = await h.openPage();
    const doc = archive();
    await p.feed(doc);
    await open(p);
    await p.page.click('.remnant-item[data-index="1"] .r-star');
    assert.equal(await p.text('.remnant-item[data-index="1"] .r-star'), "★");
    await p.page.waitForTimeout(600);
    await p.feed(doc);
    assert.equal(await p.text('.remnant-item[data-index="1"] .r-star'), "☆");
    assert.equal(await p.hasClass('.remnant-item[data-index="1"]', "is-fav"), false);
    assert.equal(await p.text("#tabFavCount"), "1");
    await p.close();
});

test("a press that moves more than 7 px does not load the row", async () => {
    const p = await h.openPage();
    await p.feed(archive());
    await open(p);
    const box = await p.page.locator('.remnant-item[data-index="0"] .r-num').boundingBox();
    await p.page.mouse.move(box.x + 5, box.y + 5);
    await p.page.mouse.down();
    await p.page.mouse.move(box.x + 5, box.y + 15, { steps: 3 });
    await p.page.mouse.up();
    assert.deepEqual(await p.actions(), []);
    await p.close();
});

test("rename: every keystroke reaches the remnant, and incoming documents do not redraw under the caret", async () => {
    const p = await h.openPage();
    const doc = archive();
    await p.feed(doc);
    await open(p);
    const field = p.page.locator('.remnant-item[data-index="1"] .r-name');
    await field.click();
    await p.page.keyboard.press("End");
    await p.page.keyboard.type("xyz");
    // documents keep arriving with the old name while the field has focus
    await p.feed(doc);
    await p.feed(doc);
    await p.page.keyboard.type("!");
    const renames = await p.named("renameRemnant");
    assert.deepEqual(renames.map((a) => a.name), ["broken choirx", "broken choirxy", "broken choirxyz", "broken choirxyz!"]);
    assert.ok(renames.every((a) => a.index === 1 && a.key === doc.remnants[1].stableKey));
    const s = await p.page.evaluate(() => {
        const f = document.querySelector('.remnant-item[data-index="1"] .r-name');
        return { same: f === document.activeElement, value: f.value, caret: f.selectionStart };
    });
    assert.deepEqual(s, { same: true, value: "broken choirxyz!", caret: 16 });
    // Enter sends once more and leaves the field; keys in the field reach nothing else
    await p.page.keyboard.press("Enter");
    assert.equal((await p.named("renameRemnant")).length, 5);
    assert.notEqual(await p.page.evaluate(() => document.activeElement.className), "r-name");
    // after the hold a changed document redraws again
    await p.page.waitForTimeout(950);
    const renamed = archive();
    renamed.remnants[1].name = "broken choirxyz!";
    renamed.remnants[0].name = "Other name";
    await p.feed(renamed);
    assert.equal(await p.page.locator('.remnant-item[data-index="0"] .r-name').inputValue(), "Other name");
    await p.close();
});

test("merge selection: right-click, the 4-row cap, cancel and the merge action", async () => {
    const p = await h.openPage();
    const rows = [0, 1, 2, 3, 4, 5, 6].map((i) => h.remnant(i, { invalid: i === 6 }));
    const doc = h.stateDoc({ remnants: rows });
    await p.feed(doc);
    await open(p);
    // right-clicking the only selected row ends merge mode
    await rowClick(p, 0, { button: "right" });
    assert.ok(await p.hasClass("#mergeToolbar", "visible"));
    assert.equal(await p.text("#mergeAction"), "Merge 1/4");
    assert.ok(await p.page.locator("#mergeAction").isDisabled());
    await rowClick(p, 0, { button: "right" });
    assert.equal(await p.hasClass("#mergeToolbar", "visible"), false);
    // invalid rows cannot be selected; a fifth row is not added
    await rowClick(p, 6, { button: "right" });
    assert.equal(await p.hasClass("#mergeToolbar", "visible"), false);
    for (const gi of [3, 1, 4, 0, 5]) await rowClick(p, gi, { button: "right" });
    assert.equal(await p.text("#mergeAction"), "Merge 4/4");
    assert.ok(await p.hasClass("#mergeAction", "ready"));
    assert.equal(await p.hasClass('.remnant-item[data-index="5"]', "merge-selected"), false);
    // a left click in merge mode toggles the selection instead of loading
    await rowClick(p, 4);
    assert.equal(await p.text("#mergeAction"), "Merge 3/4");
    assert.deepEqual(await p.named("loadRemnant"), []);
    await p.page.click("#mergeAction");
    assert.equal(await p.page.evaluate(() => document.querySelectorAll(".merge-collapsing").length), 3);
    await p.page.waitForTimeout(500);
    assert.deepEqual(await p.named("mergeRemnants"), [act("mergeRemnants", { indices: [3, 1, 0], keys: [rows[3].stableKey, rows[1].stableKey, rows[0].stableKey] })]);
    assert.equal(await p.hasClass("#mergeToolbar", "visible"), false);
    // cancel clears the selection
    await rowClick(p, 2, { button: "right" });
    await p.page.click("#mergeCancel");
    assert.equal(await p.hasClass("#mergeToolbar", "visible"), false);
    assert.equal(await p.page.evaluate(() => document.querySelectorAll(".merge-selected").length), 0);
    await p.close();
});

test("a double-click on a row in merge mode picks it once", async () => {
    const p = await h.openPage();
    await p.feed(h.stateDoc({ remnants: [0, 1, 2].map((i) => h.remnant(i)) }));
    await open(p);
    await rowClick(p, 0, { button: "right" });
    assert.equal(await p.text("#mergeAction"), "Merge 1/4");
    await p.page.waitForTimeout(300);
    await p.page.locator('.remnant-item[data-index="1"] .r-num').dblclick();
    assert.equal(await p.text("#mergeAction"), "Merge 2/4");
    assert.deepEqual(await p.named("loadRemnant"), []);
    await p.close();
});

test("without a bridge the page merges and severs its own list", async () => {
    const p = await h.openPage({ bridge: false });
    await p.feed(h.stateDoc({ remnants: [
        h.remnant(0, { erosion: 10, scatter: 20, rupture: 30, mirror: 40, maxMix: 80, fate: "SCARRED" }),
        h.remnant(1, { erosion: 30, scatter: 40, rupture: 50, mirror: 60, maxMix: 60 }),
        h.remnant(2)
    ] }));
    await open(p);
    await rowClick(p, 1, { button: "right" });
    await rowClick(p, 0, { button: "right" });
    await p.page.click("#mergeAction");
    await p.page.waitForTimeout(550);
    assert.deepEqual(await shown(p), [2, 3]);
    const merged = await p.page.evaluate(() => {
        const r = document.querySelector('.remnant-item[data-index="3"]');
        return { cls: r.className, engines: Array.from(r.querySelectorAll(".r-eng-v")).map((e) => e.textContent), end: r.lastElementChild.className };
    });
    // means 20, 30, 40, 50 -> LOW, MEDIUM, MEDIUM, HIGH; a scarred source scars the merge
    assert.deepEqual(merged, { cls: "remnant-item fate-merged fate-scarred rw-mirror", engines: ["LOW", "MEDIUM", "MEDIUM", "HIGH"], end: "del-btn sever-btn" });
    assert.equal(await p.text("#archiveCount"), "2");
    await p.page.click('.remnant-item[data-index="3"] .sever-btn');
    assert.deepEqual(await shown(p), [0, 1, 2]);
    assert.equal(await p.text("#archiveCount"), "3");
    await p.close();
});

test("lineage wires join a morphed remnant to its source; jump buttons find the current row", async () => {
    const p = await h.openPage();
    const rows = [];
    for (let i = 0; i < 30; i++) rows.push(h.remnant(i));
    rows[25] = h.remnant(25, { origin: "MORPHED", morphSourceKey: rows[2].stableKey, fate: "SCARRED" });
    await p.feed(h.stateDoc({ remnants: rows, currentRemnantIndex: 28 }));
    await p.page.click(".archive-btn");
    await p.page.waitForTimeout(300);
    const wire = await p.page.evaluate(() => {
        const g = document.querySelectorAll("#lineageSvg .lineage-wire");
        return { count: g.length, cls: g[0] && g[0].getAttribute("class"), parts: g[0] ? Array.from(g[0].children).map((c) => c.getAttribute("class")) : [],
                 d: g[0] && g[0].querySelector(".lineage-core").getAttribute("d") };
    });
    assert.equal(wire.count, 1);
    assert.equal(wire.cls, "lineage-wire scarred");
    assert.deepEqual(wire.parts, ["lineage-shadow", "lineage-under", "lineage-core", "lineage-highlight", "lineage-flow", "lineage-arrow"]);
    // the curve leaves the source row 16 px inside its right edge at its middle and runs down to 16 px
    // inside the target's left edge: worked out from where the rows and the drawing are on screen
    const geo = await p.page.evaluate(() => {
        const a = document.querySelector('.remnant-item[data-index="2"]'), b = document.querySelector('.remnant-item[data-index="25"]');
        const ra = a.getBoundingClientRect(), rb = b.getBoundingClientRect(), o = document.getElementById("lineageSvg").getBoundingClientRect();
        const z = ra.width / a.offsetWidth;
        return { x1: (ra.right - o.left) / z - 16, y1: ((ra.top + ra.bottom) / 2 - o.top) / z,
                 x2: (rb.left - o.left) / z + 16, y2: ((rb.top + rb.bottom) / 2 - o.top) / z };
    });
    const n = wire.d.match(/-?[\d.]+/g).map(Number);
    const bend = Math.min(54, 0.18 * Math.abs(geo.y2 - geo.y1) + 18), dx = Math.max(44, 0.44 * Math.abs(geo.x2 - geo.x1));
    const want = [geo.x1, geo.y1, geo.x1 + dx, geo.y1 + bend, geo.x2 - dx, geo.y2 - bend, geo.x2, geo.y2];
    n.forEach((v, i) => assert.ok(Math.abs(v - want[i]) < 0.11, `coordinate ${i}: ${v} vs ${want[i]}`));
    // the current row (28) is below the visible part of the list
    assert.ok(await p.hasClass("#selectedJumpDown", "visible"));
    assert.equal(await p.hasClass("#selectedJumpUp", "visible"), false);
    await p.page.click("#selectedJumpDown");
    await p.page.waitForTimeout(700);
    assert.equal(await p.hasClass("#selectedJumpDown", "visible"), false);
    // the wire is drawn above the rows (row 25 is in view now): a hit test at its arrowhead (the drawing made hittable for
    // the test) finds the arrow, not the row's cell under it
    const top = await p.page.evaluate(() => {
        const arrow = document.querySelector("#lineageSvg .lineage-arrow"), r = arrow.getBoundingClientRect();
        document.getElementById("lineageSvg").style.pointerEvents = "auto";
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        document.getElementById("lineageSvg").style.pointerEvents = "";
        return hit && (hit.getAttribute("class") || hit.tagName);
    });
    assert.equal(top, "lineage-arrow");
    // closing hides them
    await p.page.click(".modal-close");
    assert.equal(await p.hasClass("#overlay", "open"), false);
    assert.equal(await p.page.evaluate(() => document.querySelectorAll("#lineageSvg .lineage-wire").length), 0);
    await p.close();
});

// Where the list's rows are and which pairs the drawn wires join, worked out on screen: a wire's
// ends are found again as the rows whose middles they sit at.
const lineageInView = (p) => p.page.evaluate(() => {
    const body = document.getElementById("modalBody").getBoundingClientRect(), o = document.getElementById("lineageSvg").getBoundingClientRect();
    const rows = Array.from(document.querySelectorAll("#remnantList > .remnant-item")).map((r) => {
        const b = r.getBoundingClientRect();
        return { index: +r.dataset.index, mid: (b.top + b.bottom) / 2, top: b.top, bottom: b.bottom, z: b.width / r.offsetWidth };
    });
    const z = rows[0].z;
    const at = (y) => rows.find((r) => Math.abs(o.top + y * z - r.mid) < 1);
    const wires = new Map();
    for (const g of document.querySelectorAll("#lineageSvg .lineage-wire")) {
        const n = g.querySelector(".lineage-core").getAttribute("d").match(/-?[\d.]+/g).map(Number);
        wires.set(at(n[1]).index + ">" + at(n[7]).index, g);
    }
    // the pairs drawn by the same element as when last asked
    const before = window.__wires || new Map();
    window.__wires = wires;
    const shown = (r) => r.bottom > body.top && r.top < body.bottom;
    return { pairs: Array.from(wires.keys()), same: Array.from(wires.keys()).filter((k) => before.get(k) === wires.get(k)),
             shownRows: rows.filter(shown).map((r) => r.index) };
});

test("lineage: the wires in view are drawn, the rest are not, and a scroll keeps the ones still in view", async () => {
    for (const viewport of [{ width: 1000, height: 420 }, { width: 2000, height: 840 }]) {
        const p = await h.openPage({ viewport });
        const rows = [];
        for (let i = 0; i < 150; i++) rows.push(h.remnant(i));
        const pairs = [];
        for (let t = 4; t < 150; t += 5) { rows[t] = h.remnant(t, { origin: "MORPHED", morphSourceKey: rows[t - 3].stableKey }); pairs.push((t - 3) + ">" + t); }
        await p.feed(h.stateDoc({ remnants: rows }));
        await open(p);
        await p.page.waitForFunction(() => document.querySelectorAll(".remnant-item.placeholder").length === 0);
        // a wire touching a row in view is drawn; one between rows far out of view is not
        const wiresFor = (shown) => pairs.filter((k) => { const [s, t] = k.split(">").map(Number); return shown.some((i) => i >= s && i <= t); });
        let seen = await lineageInView(p);
        assert.deepEqual(wiresFor(seen.shownRows).filter((k) => !seen.pairs.includes(k)), [], `${viewport.width}: a wire in view is missing`);
        assert.ok(seen.pairs.length < 6, `${viewport.width}: ${seen.pairs.length} of ${pairs.length} wires drawn`);

        // a short scroll: wires that stay in view stay the same elements
        const before = seen;
        await p.page.evaluate(() => { document.getElementById("modalBody").scrollTop += 60; });
        await p.page.waitForTimeout(100);
        seen = await lineageInView(p);
        assert.deepEqual(wiresFor(seen.shownRows).filter((k) => !seen.pairs.includes(k)), []);
        const stayed = before.pairs.filter((k) => seen.pairs.includes(k));
        assert.ok(stayed.length > 0);
        assert.deepEqual(seen.same, stayed);
        // the middle of the list, far from where it was
        await p.page.evaluate(() => { document.getElementById("modalBody").scrollTop = 3500; });
        await p.page.waitForTimeout(100);
        seen = await lineageInView(p);
        assert.ok(seen.shownRows.length > 3 && seen.shownRows[0] > 40, `${viewport.width}: rows ${seen.shownRows}`);
        assert.deepEqual(wiresFor(seen.shownRows).filter((k) => !seen.pairs.includes(k)), []);
        assert.deepEqual(seen.pairs.filter((k) => before.pairs.includes(k)), [], "the wires at the top are gone");
        await p.close();
    }
});

test("a search with no match after scrolling down shows its message in view", async () => {
    const p = await h.openPage();
    const rows = [];
    for (let i = 0; i < 30; i++) rows.push(h.remnant(i, i === 20 ? { origin: "MORPHED", morphSourceKey: "" } : {}));
    rows[20].morphSourceKey = rows[2].stableKey;
    await p.feed(h.stateDoc({ remnants: rows }));
    await open(p);
    await p.page.evaluate(() => { document.getElementById("modalBody").scrollTop = 5000; });
    await p.page.waitForTimeout(100);
    await p.page.fill("#archiveSearchInput", "no such name");
    await p.page.waitForTimeout(100);
    const s = await p.page.evaluate(() => {
        const body = document.getElementById("modalBody").getBoundingClientRect(), msg = document.getElementById("emptyMsg").getBoundingClientRect();
        return { inView: msg.top >= body.top && msg.bottom <= body.bottom, wires: document.querySelectorAll(".lineage-wire").length };
    });
    assert.deepEqual(s, { inView: true, wires: 0 });
    await p.close();
});

test("a click on the backdrop closes the dialog; a click inside closes an open panel", async () => {
    const p = await h.openPage();
    await p.feed(archive());
    await open(p);
    await p.page.click("#vesselToggle");
    await p.page.waitForTimeout(280);
    await p.page.click("#modalCount");
    assert.equal(await p.hasClass("#vesselPanel", "open"), false);
    assert.ok(await p.hasClass("#overlay", "open"));
    await p.page.mouse.click(3, 3);
    assert.equal(await p.hasClass("#overlay", "open"), false);
    await p.close();
});
