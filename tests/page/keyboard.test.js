// The page from the keyboard: Escape closes what is open, focus follows the dialogs, hidden controls
// are out of the Tab order and the mix shows focus. The page takes no other key.
"use strict";
const { test, after } = require("node:test");
const assert = require("node:assert/strict");
const h = require("./harness");

after(h.closeBrowser);

const liminal = () => h.stateDoc({ state: "liminal", canOffer: true, fragment: h.fragment([20, 40, 60, 80]), remnants: [h.remnant(0), h.remnant(1)] });
const focused = (p) => p.page.evaluate(() => {
    const a = document.activeElement;
    return a === document.body ? "body" : (a.id || a.className);
});
const inside = (p, sel) => p.page.evaluate((sel) => document.querySelector(sel).contains(document.activeElement), sel);

test("Escape closes the menu or the dialog, and focus goes into a dialog and back to what opened it", async () => {
    const p = await h.openPage();
    await p.stream(liminal());
    await p.settle();
    // the archive, opened from the keyboard
    await p.page.focus(".archive-btn");
    await p.page.keyboard.press("Enter");
    assert.ok(await p.hasClass("#overlay", "open"));
    assert.ok(await inside(p, "#overlay"), "focus is in the dialog");
    // the list keeps following the documents while the dialog has focus
    await p.stream(h.stateDoc({ state: "liminal", remnants: [h.remnant(0), h.remnant(1), h.remnant(2)] }));
    await p.page.waitForTimeout(700);
    assert.equal(await p.page.locator("#remnantList .remnant-item").count(), 3);
    await p.page.keyboard.press("Escape");
    assert.equal(await p.hasClass("#overlay", "open"), false);
    assert.equal(await focused(p), "archive-btn");
    // the menu
    await p.page.waitForTimeout(600);
    await p.page.click("#versionMenuBtn");
    assert.ok(await p.hasClass("#systemMenu", "open"));
    await p.page.keyboard.press("Escape");
    assert.equal(await p.hasClass("#systemMenu", "open"), false);
    assert.equal(await focused(p), "versionMenuBtn");
    // with nothing open, Escape (and any other key) is left to the host
    const taken = await p.page.evaluate(() => ["Escape", " ", "1"].map((key) => {
        const e = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true });
        document.body.dispatchEvent(e);
        return e.defaultPrevented;
    }));
    assert.deepEqual(taken, [false, false, false]);
    assert.deepEqual((await p.actions()).filter((a) => a.action !== "ready"), []);
    await p.stopStream();
    await p.close();
});

test("Tab reaches only visible controls, and the mix shows keyboard focus", async () => {
    const p = await h.openPage();
    await p.feed(liminal());
    await p.settle();
    const order = [];
    await p.page.focus("body");
    for (let i = 0; i < 40; i++) {
        await p.page.keyboard.press("Tab");
        const f = await p.page.evaluate(() => {
            const a = document.activeElement;
            return { id: a.id || a.className, menu: !!a.closest("#systemMenu, .overlay"), shown: a.checkVisibility({ opacityProperty: true, visibilityProperty: true }) };
        });
        order.push(f);
    }
    // (the mix's slider is an invisible input over the track it drives)
    assert.deepEqual(order.filter((f) => f.menu || (!f.shown && f.id !== "globalMixSlider")).map((f) => f.id), [], "hidden controls in the Tab order");
    assert.ok(!order.some((f) => f.id === "engineOrderResetBtn"));
    assert.ok(order.some((f) => f.id === "globalMixSlider"), "the mix is reachable");
    // the slider is invisible; its track shows the focus
    await p.page.focus("body");
    while (await focused(p) !== "globalMixSlider") await p.page.keyboard.press("Tab");
    const outline = () => p.page.evaluate(() => getComputedStyle(document.querySelector(".mix-track")).outlineStyle);
    assert.notEqual(await outline(), "none");
    await p.page.keyboard.press("ArrowLeft");
    assert.deepEqual(await p.named("setGlobalMix"), [{ event: "talvorAction", action: "setGlobalMix", value: 99 }]);
    await p.page.evaluate(() => document.activeElement.blur());
    assert.equal(await outline(), "none");
    // once the order differs from the default, the reset button is reachable
    await p.feed(h.stateDoc({ state: "liminal", canOffer: true, fragment: h.fragment([20, 40, 60, 80]), engineOrder: [1, 0, 2, 3] }));
    await p.page.focus("body");
    let found = false;
    for (let i = 0; i < 40 && !found; i++) { await p.page.keyboard.press("Tab"); found = await focused(p) === "engineOrderResetBtn"; }
    assert.ok(found);
    await p.close();
});
