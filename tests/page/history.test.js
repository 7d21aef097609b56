// The fracture history's BACK and FORWARD beside FRACTURE, and the archive's UNDO of a delete.
"use strict";
const { test, after } = require("node:test");
const assert = require("node:assert/strict");
const h = require("./harness");

after(h.closeBrowser);

const act = (action, fields = {}) => Object.assign({ event: "talvorAction", action }, fields);
const steps = (p) => p.page.evaluate(() => ({
    back: document.getElementById("historyBack").disabled,
    forward: document.getElementById("historyForward").disabled,
    pos: document.getElementById("historyPos").textContent
}));

test("BACK and FORWARD follow canBack and canForward, and the readout shows the place in the history", async () => {
    const p = await h.openPage();
    const cases = [
        // history, then what the page shows
        [{ count: 0, position: -1, canBack: false, canForward: false }, { back: true, forward: true, pos: "" }],
        [{ count: 7, position: 2, canBack: true, canForward: true }, { back: false, forward: false, pos: "3/7" }],
        [{ count: 7, position: 0, canBack: false, canForward: true }, { back: true, forward: false, pos: "1/7" }],
        [{ count: 32, position: 31, canBack: true, canForward: false }, { back: false, forward: true, pos: "32/32" }],
        // a fragment that is no entry (a new fracture, a recalled remnant)
        [{ count: 7, position: -1, canBack: true, canForward: false }, { back: false, forward: true, pos: "-/7" }],
        // entries on both sides, but the plug-in refuses (deciding, cooling down): the page does not second-guess it
        [{ count: 5, position: 2, canBack: false, canForward: false }, { back: true, forward: true, pos: "3/5" }],
        // no history object at all, or a damaged one
        [undefined, { back: true, forward: true, pos: "" }],
        [{ count: "4", position: 1, canBack: 1, canForward: "true" }, { back: true, forward: true, pos: "" }]
    ];
    for (const [history, want] of cases) {
        await p.feed(h.stateDoc({ state: "liminal", fragment: h.fragment([20, 40, 60, 80]), history }));
        assert.deepEqual(await steps(p), want, JSON.stringify(history));
    }
    await p.close();
});

test("BACK and FORWARD send their actions only while enabled", async () => {
    const p = await h.openPage();
    await p.feed(h.stateDoc({ history: { count: 3, position: 1, canBack: true, canForward: true } }));
    await p.settle();
    await p.page.click("#historyBack");
    await p.page.waitForTimeout(280);
    await p.page.click("#historyForward");
    await p.page.waitForTimeout(280);
    // from the keyboard as well
    await p.page.focus("#historyBack");
    await p.page.keyboard.press("Enter");
    assert.deepEqual(await p.actions(), [act("historyBack"), act("historyForward"), act("historyBack")]);
    await p.page.waitForTimeout(280);
    await p.clearActions();
    // at the newest entry FORWARD is off; while the keeper decides both are
    await p.feed(h.stateDoc({ history: { count: 3, position: 2, canBack: true, canForward: false } }));
    await p.page.click("#historyForward", { force: true });
    await p.page.waitForTimeout(280);
    await p.feed(h.stateDoc({ state: "deciding", history: { count: 3, position: 2, canBack: false, canForward: false } }));
    await p.page.click("#historyBack", { force: true });
    assert.deepEqual(await p.actions(), []);
    await p.close();
});

test("UNDO shows only while a delete can be undone, names the remnant it restores and sends undoDelete", async () => {
    const p = await h.openPage();
    const rows = [h.remnant(0), h.remnant(1)];
    await p.feed(h.stateDoc({ remnants: rows }));
    await p.page.click(".archive-btn");
    await p.page.waitForTimeout(280);
    const undo = () => p.page.evaluate(() => {
        const b = document.getElementById("undoDelete");
        return { shown: b.checkVisibility(), text: b.innerText, title: b.title };
    });
    assert.equal((await undo()).shown, false);
    await p.clearActions();
    // pressing a hidden UNDO (from a script) does nothing
    await p.page.evaluate(() => document.getElementById("undoDelete").click());
    assert.deepEqual(await p.actions(), []);

    await p.feed(h.stateDoc({ remnants: rows, undo: { count: 1, name: "Glass Cathedral" } }));
    const one = await undo();
    assert.deepEqual([one.shown, one.text], [true, "UNDO"]);
    assert.match(one.title, /Glass Cathedral/);
    await p.page.click("#undoDelete");
    assert.deepEqual(await p.actions(), [act("undoDelete")]);
    await p.page.waitForTimeout(280);

    // several deletions: the tooltip names the next one restored; an unnamed remnant reads as such
    await p.feed(h.stateDoc({ remnants: rows, undo: { count: 3, name: "Caf\u00e9 \u2605" } }));
    assert.match((await undo()).title, /Caf\u00e9 \u2605.*3/);
    await p.feed(h.stateDoc({ remnants: rows, undo: { count: 2, name: "  " } }));
    assert.match((await undo()).title, /UNNAMED/);

    await p.feed(h.stateDoc({ remnants: rows, undo: { count: 0, name: "" } }));
    assert.equal((await undo()).shown, false);
    await p.close();
});

test("without the plug-in the history, UNDO, IMPORT and EXPORT stay off", async () => {
    const p = await h.openPage({ bridge: false });
    // the demonstration's own fracture and archive give them nothing to act on
    await p.page.click("#fractureBtn");
    await p.page.waitForTimeout(1300);
    assert.deepEqual(await steps(p), { back: true, forward: true, pos: "" });
    await p.page.click(".archive-btn");
    await p.page.waitForTimeout(280);
    const files = await p.page.evaluate(() => ["undoDelete", "importRemnants", "exportRemnants"].map((id) => {
        const b = document.getElementById(id);
        return [id, b.checkVisibility(), b.disabled];
    }));
    assert.deepEqual(files, [["undoDelete", false, true], ["importRemnants", true, true], ["exportRemnants", true, true]]);
    await p.close();
});
