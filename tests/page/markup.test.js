"use strict";
const { test, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const h = require("./harness");

after(h.closeBrowser);

const html = fs.readFileSync(h.PAGE_PATH, "utf8");

test("the page is one self-contained document that loads nothing from the network", () => {
    assert.equal((html.match(/<style[\s>]/g) || []).length, 1, "one style sheet");
    // the legacy check in the head plus the page script
    assert.equal((html.match(/<script[\s>]/g) || []).length, 2);
    assert.doesNotMatch(html, /<script[^>]+src=/i);
    assert.doesNotMatch(html, /<link[^>]+href=/i);
    assert.doesNotMatch(html, /@import|@font-face/i);
    assert.doesNotMatch(html, /url\(\s*["']?(https?:)?\/\//i);
    assert.doesNotMatch(html, /<(img|iframe|object|embed)\b/i);
});

test("initial markup: title, ids, texts and guidance", async () => {
    const p = await h.openPage();
    const page = p.page;
    assert.equal(await page.title(), "TALVOR — Plugin Mockup");
    const ids = ["plugin", "overlay", "archiveSearchWrap", "archiveSearchInput", "archiveSearchClear", "modalCount", "tabAll",
        "tabAllCount", "tabFav", "tabFavCount", "mergeToolbar", "mergeAction", "mergeCancel", "vesselToggle", "tagToggle",
        "vesselPanel", "vesselFilters", "tagPanel", "f-erosion", "f-scatter", "f-rupture", "f-veil", "selectedJumpUp",
        "selectedJumpDown", "modalBody", "lineageSvg", "emptyMsg", "remnantList", "filterCount", "liveSetupOverlay",
        "liveSetupGrid", "updateOverlay", "updateState", "updateDetail", "updateDownload", "lostSweep", "lostText",
        "presSweep", "presText", "singSweep", "singText", "collapseOverlay", "eventBadge", "versionMenuBtn", "systemMenu",
        "scaleMenu", "tooltipsToggle", "tooltipsValue", "livePerfToggle", "lowPerfToggle", "lowPerfValue", "leftCtrl",
        "fractureBtn", "fractureTiming", "offerBtn", "collapseTimerWrap", "collapseTimerFill", "collapseTimerLabel", "engineOrderResetBtn",
        "mutePersistBtn", "keeperSvg", "keeperStatus", "fragmentLabel", "fragmentTitle", "fragmentFate", "morphBtn",
        "fragTag", "waveformArea", "waveGhost", "waveform", "waveEnergy", "waveReadout", "fragmentProps", "mErosion",
        "pErosion", "mScatter", "pScatter", "mRupture", "pRupture", "mMirror", "pVeil", "archiveCount", "globalMixValue",
        "globalMixFill", "globalMixSlider", "bLeft", "bRight", "talvorTooltip", "historyBack", "historyForward", "historyPos",
        "undoDelete", "importRemnants", "exportRemnants", "dropLayer", "talvorNotice"];
    const missing = await page.evaluate((list) => list.filter((id) => !document.getElementById(id)), ids);
    assert.deepEqual(missing, []);
    const texts = await page.evaluate(() => {
        const t = (id) => document.getElementById(id).textContent.trim();
        return {
            status: t("keeperStatus"), tag: t("fragTag"), readout: t("waveReadout"), offer: t("offerBtn"), fracture: t("fractureBtn"),
            values: ["pErosion", "pScatter", "pRupture", "pVeil"].map((id) => [t(id), document.getElementById(id).className]),
            bars: document.querySelectorAll("#waveform .fbar").length, mix: t("globalMixValue"),
            slider: [document.getElementById("globalMixSlider").min, document.getElementById("globalMixSlider").max, document.getElementById("globalMixSlider").value],
            version: t("versionMenuBtn"), live: t("livePerfToggle"), liveDisabled: document.getElementById("livePerfToggle").disabled,
            left: t("bLeft"), right: t("bRight"), search: document.getElementById("archiveSearchInput").placeholder,
            empty: t("emptyMsg"), update: t("updateState"), cells: Array.from(document.querySelectorAll("#fragmentProps .fprop")).map((c) => c.dataset.engine),
            viewBox: document.getElementById("keeperSvg").getAttribute("viewBox"), scales: Array.from(document.querySelectorAll(".menu-scale")).map((b) => b.textContent),
            tips: Array.from(document.querySelectorAll("[data-tip]")).length
        };
    });
    assert.deepEqual(texts, {
        status: "WAITING", tag: "NONE", readout: "NO SIGNAL", offer: "offer", fracture: "FRACTURE",
        values: [["—", "val lv-null"], ["—", "val lv-null"], ["—", "val lv-null"], ["—", "val lv-null"]], bars: 56, mix: "100",
        slider: ["0", "100", "100"], version: "v1.0.4", live: "Live PerformanceSoon", liveDisabled: true, left: "IDLE", right: "NO INPUT",
        search: "SEARCH NAME", empty: "no remnants preserved", update: "Checking", cells: ["erosion", "scatter", "rupture", "mirror"],
        viewBox: "0 0 240 240", scales: ["75%", "100%", "125%", "150%", "175%", "200%"], tips: 21
    });
    await p.close();
});

test("fitUi: the smaller ratio wins, clamped to 0.75..2", async () => {
    const p = await h.openPage();
    const cases = [[500, 210, "0.7500"], [2000, 840, "2.0000"], [1000, 420, "1.0000"], [1500, 420, "1.0000"], [1500, 630, "1.5000"], [3000, 2000, "2.0000"]];
    for (const [w, hgt, zoom] of cases) {
        await p.page.setViewportSize({ width: w, height: hgt });
        await p.page.waitForFunction((z) => getComputedStyle(document.documentElement).getPropertyValue("--ui-zoom").trim() === z, zoom, { timeout: 2000 });
        const box = await p.page.locator("#plugin").boundingBox();
        assert.ok(Math.abs(box.width - 1000 * parseFloat(zoom)) < 2, `${w}x${hgt}: instrument ${box.width} wide`);
    }
    await p.close();
});

test("legacy web view: only the notice shows and script errors stay silent", async () => {
    const p = await h.openPage({ userAgentScript: `Object.defineProperty(navigator, "userAgent", { get: () => "Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 10.0; Trident/7.0)" });` });
    const state = await p.page.evaluate(() => ({
        cls: document.documentElement.classList.contains("talvor-legacy-webview"),
        warning: getComputedStyle(document.querySelector(".legacy-webview-warning")).display,
        plugin: getComputedStyle(document.getElementById("plugin")).display,
        overlay: getComputedStyle(document.getElementById("overlay")).display,
        swallowed: window.onerror ? window.onerror("x") : false,
        text: document.querySelector(".legacy-webview-warning").innerText
    }));
    assert.equal(state.cls, true);
    assert.equal(state.warning, "block");
    assert.equal(state.plugin, "none");
    assert.equal(state.overlay, "none");
    assert.equal(state.swallowed, true);
    assert.match(state.text, /needs the Microsoft Edge WebView2 Runtime/);
    // the interface script did not run: no "ready" went out
    assert.deepEqual(await p.actions(), []);
    await p.close();
});
