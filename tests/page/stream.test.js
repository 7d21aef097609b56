// The page under the plug-in's real cadence: the same state document every 64 ms while the user
// acts, and documents in which another instance has moved the archive's indices.
"use strict";
const { test, after } = require("node:test");
const assert = require("node:assert/strict");
const h = require("./harness");

after(h.closeBrowser);

const act = (action, fields = {}) => Object.assign({ event: "talvorAction", action }, fields);

// "Drift" is deleted by another instance: every later remnant moves up by one.
const NAMES = ["Drift", "Low Tide", "Tide Pool", "Merged ruin", "Ember"];
function archiveRows(names) {
    return names.map((name, i) => h.remnant(i, { name, stableKey: "key-" + name,
        origin: name === "Merged ruin" ? "MERGED" : "", mergedSourceCount: name === "Merged ruin" ? 2 : 0 }));
}
const before = () => h.stateDoc({ remnants: archiveRows(NAMES) });
const shifted = () => h.stateDoc({ remnants: archiveRows(NAMES.slice(1)) });
const keyOf = (name) => "key-" + name;
const newIndex = (name) => NAMES.slice(1).indexOf(name);

async function openArchive(p) {
    await p.page.click(".archive-btn");
    await p.page.waitForTimeout(280);
    await p.clearActions();
}
const rowSel = (name) => `.remnant-item[data-index="${NAMES.indexOf(name)}"]`;
// The names the list shows, top to bottom (a held list still shows the old ones).
const shownNames = (p) => p.page.evaluate(() => Array.from(document.querySelectorAll("#remnantList .r-name")).map((i) => i.value));
async function rowClick(p, name, options) {
    const box = await p.page.locator(`${rowSel(name)} .r-num`).boundingBox();
    await p.page.mouse.click(box.x + box.width / 2, box.y + box.height / 2, options);
}

// Each gesture is made on a row of the held list after a document has moved every index: it must
// act on the remnant the row shows, found by key in the newest document, or on nothing.
const GESTURES = [
    { what: "star", name: "Low Tide", run: (p, n) => p.page.click(`${rowSel(n)} .r-star`),
      want: (n) => [act("toggleFavourite", { index: newIndex(n), key: keyOf(n) })] },
    { what: "delete", name: "Low Tide", run: (p, n) => p.page.click(`${rowSel(n)} .del-btn`),
      want: (n) => [act("deleteRemnant", { index: newIndex(n), key: keyOf(n) })] },
    { what: "sever", name: "Merged ruin", run: (p, n) => p.page.click(`${rowSel(n)} .sever-btn`),
      want: (n) => [act("severRemnant", { index: newIndex(n), key: keyOf(n) })] },
    { what: "vessel", name: "Tide Pool", run: (p, n) => p.page.selectOption(`${rowSel(n)} .r-vessel`, "BASS"),
      want: (n) => [act("setRemnantCollection", { index: newIndex(n), collection: "BASS", key: keyOf(n) })] },
    { what: "rename", name: "Low Tide", focus: "Low Tide", run: (p) => p.page.keyboard.type("!"),
      want: (n) => [act("renameRemnant", { index: newIndex(n), name: n + "!", key: keyOf(n) })] },
    { what: "load", name: "Tide Pool", run: (p, n) => rowClick(p, n),
      want: (n) => [act("loadRemnant", { index: newIndex(n), key: keyOf(n) })] },
    { what: "delete a remnant that is gone", name: "Drift", run: (p, n) => p.page.click(`${rowSel(n)} .del-btn`), want: () => [] },
    { what: "star a remnant that is gone", name: "Drift", run: (p, n) => p.page.click(`${rowSel(n)} .r-star`), want: () => [] },
    { what: "load a remnant that is gone", name: "Drift", run: (p, n) => rowClick(p, n), want: () => [] }
];

test("a row's gesture acts on the remnant the row shows, after another instance moved the indices", async () => {
    for (const g of GESTURES) {
        const p = await h.openPage();
        await p.stream(before());
        await openArchive(p);
        // An edit in progress holds the list from redrawing (here, the caret in a name field).
        await p.page.locator(`${rowSel(g.focus || "Ember")} .r-name`).click();
        await p.page.keyboard.press("End");
        await p.stream(shifted());
        await p.page.waitForTimeout(200);
        assert.deepEqual(await shownNames(p), NAMES, `${g.what}: the list is held`);
        await p.clearActions();
        await g.run(p, g.name);
        await p.page.waitForTimeout(100);
        assert.deepEqual(await p.actions(), g.want(g.name), g.what);
        await p.stopStream();
        await p.close();
    }
});

test("merge picks are remnants, found again when Merge is pressed", async () => {
    const p = await h.openPage();
    await p.stream(before());
    await openArchive(p);
    for (const n of ["Low Tide", "Tide Pool", "Drift"]) await rowClick(p, n, { button: "right" });
    assert.equal(await p.text("#mergeAction"), "Merge 3/4");
    await p.stream(shifted());
    await p.page.waitForTimeout(700);
    // The list has caught up; the picks still mark their remnants, and "Drift" is gone.
    assert.deepEqual(await shownNames(p), NAMES.slice(1));
    const marked = await p.page.evaluate(() => Array.from(document.querySelectorAll(".merge-selected .r-name")).map((i) => i.value));
    assert.deepEqual(marked, ["Low Tide", "Tide Pool"]);
    await p.page.click("#mergeAction");
    await p.page.waitForTimeout(500);
    assert.deepEqual(await p.named("mergeRemnants"), [act("mergeRemnants", { indices: [0, 1], keys: [keyOf("Low Tide"), keyOf("Tide Pool")] })]);
    await p.stopStream();
    await p.close();
});

// Points on the lowest visible row (the one the list's bottom edge cuts) that load the row and lie
// over the given control of the instrument once the dialog is closed.
async function rowPointOver(p, control) {
    return p.page.evaluate((control) => {
        const body = document.getElementById("modalBody").getBoundingClientRect();
        const rows = Array.from(document.querySelectorAll("#remnantList .remnant-item")).filter((r) => r.getBoundingClientRect().top < body.bottom - 4);
        const row = rows[rows.length - 1], b = row.getBoundingClientRect();
        const y = (Math.max(b.top, body.top) + Math.min(b.bottom, body.bottom)) / 2;
        const overlay = document.getElementById("overlay");
        for (let x = b.left + 2; x < b.right; x += 4) {
            const onRow = document.elementFromPoint(x, y);
            if (!onRow || onRow.closest(".remnant-item") !== row || onRow.closest("button, input, select")) continue;
            overlay.style.visibility = "hidden";
            const under = document.elementFromPoint(x, y);
            overlay.style.visibility = "";
            if (under && under.closest(control)) return { x, y, index: +row.dataset.index };
        }
        return null;
    }, control);
}

test("a double-click that loads a row sends one loadRemnant and nothing reaches the instrument underneath", async () => {
    const rows = [];
    for (let i = 0; i < 14; i++) rows.push(h.remnant(i));
    const doc = h.stateDoc({ state: "liminal", canOffer: true, fragment: h.fragment([20, 40, 60, 80]), remnants: rows });
    for (const control of [".fprop", ".global-mix"]) {
        const p = await h.openPage();
        await p.stream(doc);
        await p.settle();
        await p.page.click(".archive-btn");
        await p.page.waitForTimeout(300);
        const at = await rowPointOver(p, control);
        assert.ok(at, `a point of the lowest row lies over ${control}`);
        await p.clearActions();
        await p.page.mouse.dblclick(at.x, at.y);
        await p.page.waitForTimeout(600);
        assert.deepEqual(await p.actions(), [act("loadRemnant", { index: at.index, key: rows[at.index].stableKey })], control);
        assert.equal(await p.hasClass("#overlay", "open"), false);
        await p.stopStream();
        await p.close();
    }
});

// A point of the backdrop (not the dialog) that lies over the given control of the instrument.
async function backdropPointOver(p, control) {
    return p.page.evaluate((control) => {
        const overlay = document.getElementById("overlay");
        const b = document.querySelector(control).getBoundingClientRect();
        for (let y = b.bottom - 3; y > b.top; y -= 4) {
            for (let x = b.left + 3; x < b.right; x += 4) {
                if (document.elementFromPoint(x, y) !== overlay) continue;
                overlay.style.visibility = "hidden";
                const under = document.elementFromPoint(x, y);
                overlay.style.visibility = "";
                if (under && under.closest(control)) return { x, y };
            }
        }
        return null;
    }, control);
}

test("a double-click on the backdrop closes the dialog and reaches nothing underneath", async () => {
    for (const control of ["#mScatter", "#fractureBtn", ".global-mix"]) {
        const p = await h.openPage();
        await p.stream(h.stateDoc({ state: "liminal", canOffer: true, fragment: h.fragment([20, 40, 60, 80]) }));
        await p.settle();
        await p.page.click(".archive-btn");
        await p.page.waitForTimeout(300);
        await p.clearActions();
        const at = await backdropPointOver(p, control);
        assert.ok(at, `a point of the backdrop lies over ${control}`);
        await p.page.mouse.dblclick(at.x, at.y);
        await p.page.waitForTimeout(600);
        assert.equal(await p.hasClass("#overlay", "open"), false, control);
        assert.deepEqual(await p.actions(), [], control);
        await p.stopStream();
        await p.close();
    }
});

// ---------------------------------------------------------------- engine events under the stream
const atMax = (values) => h.stateDoc({ state: "liminal", canOffer: true, fragment: h.fragment(values) });

// Counts the class changes of the given elements from now on.
async function watchClasses(p, ids) {
    await p.page.evaluate((ids) => {
        window.__classChanges = {};
        for (const id of ids) {
            window.__classChanges[id] = [];
            new MutationObserver((list) => list.forEach((m) => window.__classChanges[id].push(m.target.getAttribute("class"))))
                .observe(document.getElementById(id), { attributes: true, attributeFilter: ["class"] });
        }
    }, ids);
}
const classChanges = (p) => p.page.evaluate(() => window.__classChanges);

test("a repeated event leaves its effects running: the gaze and the singularity sweep are not restarted", async () => {
    const p = await h.openPage({ clock: true });
    await p.page.clock.pauseAt(Date.now() + 2000);
    await p.stream(atMax([100, 40, 60, 80]));
    assert.ok(await p.hasClass("#keeperSvg", "gaze"));
    await watchClasses(p, ["keeperSvg", "eventBadge"]);
    await p.page.clock.runFor(1000);
    assert.deepEqual(await classChanges(p), { keeperSvg: [], eventBadge: [] }, "16 documents with the same gaze");
    // another fragment with the same event starts it again
    await p.stream(atMax([100, 41, 60, 80]));
    await p.page.clock.runFor(200);
    assert.ok((await classChanges(p)).keeperSvg.length > 0);

    await p.stream(atMax([100, 100, 100, 100]));
    assert.ok(await p.hasClass("#singSweep", "active"));
    assert.ok(await p.hasClass("#keeperSvg", "singularity-bg"));
    await watchClasses(p, ["keeperSvg", "singSweep"]);
    await p.page.clock.runFor(1000);
    assert.deepEqual((await classChanges(p)).keeperSvg, []);
    // the sweep ends after its 2.4 s although the documents keep coming
    await p.page.clock.runFor(1600);
    assert.equal(await p.hasClass("#singSweep", "active"), false);
    assert.equal(await p.hasClass("#singText", "active"), false);
    assert.ok(await p.hasClass("#keeperSvg", "singularity-bg"));
    await p.stopStream();
    await p.close();
});

test("the collapse countdown runs down under the stream and plays its lost ending, which the stream leaves alone", async () => {
    const p = await h.openPage({ clock: true });
    await p.page.clock.pauseAt(Date.now() + 2000);
    await p.stream(atMax([100, 100, 100, 40]));
    await p.settle();
    const fill = () => p.page.evaluate(() => {
        const m = /scaleX\(([\d.]+)\)/.exec(document.getElementById("collapseTimerFill").style.transform);
        return m ? +m[1] : NaN;
    });
    assert.ok(await p.hasClass("#collapseTimerWrap", "visible"));
    await p.page.clock.runFor(10000);
    const half = await fill();
    assert.ok(half > 0.45 && half < 0.55, `countdown at ${half} after 10 s`);
    assert.equal(await p.hasClass("#collapseTimerFill", "urgent"), false);
    await p.page.clock.runFor(5000);
    assert.ok(await p.hasClass("#collapseTimerFill", "urgent"));
    await p.page.clock.runFor(5300);
    // the lost ending
    assert.equal(await p.hasClass("#collapseTimerWrap", "visible"), false);
    assert.equal(await p.text("#offerBtn"), "lost");
    assert.ok(await p.hasClass("#offerBtn", "res-lost"));
    assert.ok(await p.hasClass("#keeperSvg", "lost-bg"));
    assert.ok(await p.hasClass("#lostSweep", "active"));
    assert.equal(await p.text("#bRight"), "COLLAPSE \u2014 FRAGMENT CONSUMED");
    assert.equal(await p.text("#eventBadge"), "");
    // the plug-in keeps reporting the same fragment: the countdown does not start again, and the
    // fragment stays consumed
    await p.page.clock.runFor(3000);
    assert.equal(await p.hasClass("#collapseTimerWrap", "visible"), false);
    assert.equal(await p.text("#eventBadge"), "");
    assert.equal(await p.hasClass("#offerBtn", "enabled"), false);
    assert.equal(await p.text("#pErosion"), "\u2014");
    assert.deepEqual(await p.actions(), [], "nothing is sent");
    // a new fragment is shown and starts its own event
    await p.stream(atMax([100, 100, 100, 41]));
    await p.page.clock.runFor(200);
    assert.ok(await p.hasClass("#collapseTimerWrap", "visible"));
    assert.ok(await p.hasClass("#offerBtn", "enabled"));
    await p.stopStream();
    await p.close();
});

test("the live MIDI arrays go to local storage only when they change", async () => {
    const p = await h.openPage({ clock: true });
    await p.page.clock.pauseAt(Date.now() + 2000);
    await p.page.evaluate(() => {
        window.__stored = [];
        const set = Storage.prototype.setItem;
        Storage.prototype.setItem = function (k, v) { if (/^talvorLive/.test(k)) window.__stored.push([k, v]); return set.call(this, k, v); };
    });
    const doc = h.stateDoc();
    await p.stream(doc);
    await p.page.clock.runFor(1000);
    // the first document differs from the empty storage; the next fifteen repeat it
    const first = await p.page.evaluate(() => window.__stored.splice(0));
    assert.deepEqual(first, [["talvorLiveNotes", JSON.stringify(doc.liveMidiNotes)], ["talvorLiveCcs", JSON.stringify(doc.liveMidiCcs)]]);
    const changed = h.stateDoc({ liveMidiCcs: [1, 74, 72] });
    await p.stream(changed);
    await p.page.clock.runFor(1000);
    assert.deepEqual(await p.page.evaluate(() => window.__stored), [["talvorLiveCcs", "[1,74,72]"]]);
    await p.stopStream();
    await p.close();
});
