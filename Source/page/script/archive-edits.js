// ---------------------------------------------------------------- archive row edits
// What the archive's rows do: a click recalls a row (or picks it while merging), a right-click
// starts or extends a merge selection, and the star, name, vessel, delete and sever controls edit
// it. Without the plug-in the edits are made on the page's own list (demonstration mode).
function createArchiveEdits({ page, el, bridge, render, archive }) {
    const { COLLECTIONS, now, numOr, strOf, fragmentFromRecord } = TalvorCommon;
    const { hasBridge, talvorEmit } = bridge;
    const { redrawCounts, demoShowFragment } = render;
    const { archiveOpen, closeArchive, renderArchive, rowFor, recordAt, evictRow, syncMergeToolbar,
            forgetRows, markDrawn, showsFavouritesOnly } = archive;

    let lastSeverAt = -1e9;

    function onListPointerDown(e) {
        const row = e.target.closest(".remnant-item");
        if (!row || e.button !== 0) return;
        if (e.target.closest("button, input, select, textarea")) return;
        page.remnantMouseState = { index: +row.dataset.index, element: row, x: e.clientX, y: e.clientY };
        page.archiveInteractionUntil = Math.max(page.archiveInteractionUntil, now() + 550);
    }
    function finishRowPress(e) {
        const st = page.remnantMouseState;
        page.remnantMouseState = null;
        if (!st || !archiveOpen()) return;
        if (Math.hypot(e.clientX - st.x, e.clientY - st.y) > 7) return;
        const r = recordAt(st.index);
        if (!r || r.invalid) return;
        loadRow(r);
    }
    function loadRow(r) {
        if (page.mergeMode) { toggleMergeRow(r); return; }
        if (page.soloEngine !== null) { page.soloEngine = null; page.preSoloMutes = null; }
        if (talvorEmit("loadRemnant", { index: r.index, key: r.stableKey })) { closeArchive(); return; }
        page.selectedRemnantIndex = r.index;
        page.cur = fragmentFromRecord(r);
        page.engineOrder = r.engineOrder.slice();
        page.ps = "liminal";
        demoShowFragment();
        closeArchive();
    }
    function onListContextMenu(e) {
        const row = e.target.closest(".remnant-item");
        if (!row) return;
        e.preventDefault();
        const r = recordAt(+row.dataset.index);
        if (!r || r.invalid || r.hiddenByMerge) return;
        if (!page.mergeMode) { page.mergeMode = true; page.mergeSelection = []; }
        toggleMergeRow(r);
    }
    function toggleMergeRow(r) {
        const at = page.mergeSelection.indexOf(r.index);
        if (at >= 0) page.mergeSelection.splice(at, 1);
        else if (page.mergeSelection.length < 4 && !r.invalid) page.mergeSelection.push(r.index);
        if (page.mergeSelection.length === 0) page.mergeMode = false;
        page.archiveInteractionUntil = Math.max(page.archiveInteractionUntil, now() + 550);
        renderArchive();
    }
    function endMergeMode(redraw) {
        page.mergeMode = false;
        page.mergeSelection = [];
        if (redraw) renderArchive();
    }
    function doMerge() {
        if (page.mergeActionPending || page.mergeSelection.length < 2) return;
        page.mergeActionPending = true;
        const picked = page.mergeSelection.slice();
        picked.forEach((gi) => { const row = rowFor(gi); if (row) row.classList.add("merge-collapsing"); });
        forgetRows();
        syncMergeToolbar();
        setTimeout(() => {
            endMergeMode(false);
            const keys = picked.map((gi) => { const r = recordAt(gi); return r ? r.stableKey : ""; });
            if (!talvorEmit("mergeRemnants", { indices: picked, keys: keys })) localMerge(picked);
            page.mergeActionPending = false;
            renderArchive();
        }, 430);
    }
    function localMerge(indices) {
        const seen = [];
        for (const gi of indices) {
            const r = recordAt(gi);
            if (r && !r.hiddenByMerge && seen.indexOf(r) < 0) seen.push(r);
            if (seen.length === 4) break;
        }
        if (seen.length < 2) return;
        const mean = (k) => seen.reduce((a, r) => a + numOr(r[k], 0), 0) / seen.length;
        const first = seen[0];
        const rec = Object.assign({}, first, {
            name: "", origin: "MERGED", fate: "", hiddenByMerge: false, mergedSourceCount: seen.length, fav: false,
            waveData: first.waveData.slice(), stableKey: "mock-merged-" + Date.now(), morphSourceKey: "", morphSourceName: "",
            erosion: mean("erosion"), scatter: mean("scatter"), rupture: mean("rupture"), mirror: mean("veil"), veil: mean("veil"),
            maxMix: Math.min.apply(null, seen.map((r) => numOr(r.maxMix, 100))), engineOrder: first.engineOrder.slice()
        });
        rec.fate = seen.some((r) => r.fate === "EXTINCT") ? "EXTINCT" : seen.some((r) => r.fate === "SCARRED") ? "SCARRED" : "";
        seen.forEach((r) => { r.hiddenByMerge = true; });
        rec.index = page.remnants.length;
        page.remnants.push(rec);
    }
    function onSeverPress(r) {
        const t = now();
        if (r.origin !== "MERGED" || r.mergedSourceCount <= 0 || t - lastSeverAt < 180 || page.severActionPending) return;
        lastSeverAt = t;
        if (talvorEmit("severRemnant", { index: r.index, key: r.stableKey })) return;
        page.severActionPending = true;
        page.remnants.forEach((x) => { x.hiddenByMerge = false; });
        page.remnants = page.remnants.filter((x) => x !== r);
        renumberLocal();
        page.mergeSelection = []; page.mergeMode = false;
        page.severActionPending = false;
        redrawCounts();
        renderArchive();
    }
    function renumberLocal() {
        if (hasBridge) return;
        const old = page.selectedRemnantIndex;
        let found = -1;
        page.remnants.forEach((x, i) => { if (x.index === old) found = i; x.index = i; });
        page.selectedRemnantIndex = found;
    }
    function onStarPress(btn) {
        const row = btn.closest(".remnant-item");
        const r = row && recordAt(+row.dataset.index);
        if (!r) return;
        evictRow(row);
        r.fav = !r.fav;
        btn.textContent = r.fav ? "\u2605" : "\u2606";
        btn.classList.toggle("starred", r.fav);
        row.classList.toggle("is-fav", r.fav);
        redrawCounts();
        if (showsFavouritesOnly() && !r.fav) renderArchive();
        else markDrawn();
        talvorEmit("toggleFavourite", { index: r.index, key: r.stableKey });
    }
    function onDeletePress(btn) {
        const row = btn.closest(".remnant-item");
        const r = row && recordAt(+row.dataset.index);
        if (!r) return;
        if (btn.classList.contains("sever-btn")) { onSeverPress(r); return; }
        const gi = r.index, key = r.stableKey;
        page.remnants = page.remnants.filter((x) => x !== r);
        const at = page.mergeSelection.indexOf(gi);
        if (at >= 0) page.mergeSelection.splice(at, 1);
        if (page.mergeSelection.length === 0) page.mergeMode = false;
        if (!hasBridge && page.selectedRemnantIndex === gi) page.selectedRemnantIndex = -1;
        renumberLocal();
        redrawCounts();
        renderArchive();
        talvorEmit("deleteRemnant", { index: gi, key: key });
    }
    function onRowInput(e) {
        const input = e.target;
        if (!input.classList || !input.classList.contains("r-name")) return;
        const row = input.closest(".remnant-item");
        const r = row && recordAt(+row.dataset.index);
        if (!r) return;
        page.archiveInteractionUntil = Math.max(page.archiveInteractionUntil, now() + 900);
        evictRow(row);
        r.name = input.value;
        input.title = r.name;
        talvorEmit("renameRemnant", { index: r.index, name: r.name, key: r.stableKey });
    }
    function onRowKeyDown(e) {
        const input = e.target;
        if (!input.classList || !input.classList.contains("r-name")) return;
        e.stopPropagation();
        if (e.key === "Enter") {
            e.preventDefault();
            const row = input.closest(".remnant-item");
            const r = row && recordAt(+row.dataset.index);
            if (r) { r.name = input.value; talvorEmit("renameRemnant", { index: r.index, name: r.name, key: r.stableKey }); }
            input.blur();
        }
    }
    function onRowChange(e) {
        const sel = e.target;
        if (!sel.classList || !sel.classList.contains("r-vessel")) return;
        const row = sel.closest(".remnant-item");
        const r = row && recordAt(+row.dataset.index);
        if (!r) return;
        page.archiveInteractionUntil = Math.max(page.archiveInteractionUntil, now() + 700);
        evictRow(row);
        let c = strOf(sel.value).toUpperCase();
        if (COLLECTIONS.indexOf(c) < 0) c = "DEFAULT";
        r.collection = c;
        if (!talvorEmit("setRemnantCollection", { index: r.index, collection: c, key: r.stableKey })) renderArchive();
    }

    function listen() {
        el.remnantList.addEventListener("pointerdown", onListPointerDown);
        el.remnantList.addEventListener("contextmenu", onListContextMenu);
        el.remnantList.addEventListener("input", onRowInput);
        el.remnantList.addEventListener("keydown", onRowKeyDown);
        el.remnantList.addEventListener("change", onRowChange);
        el.remnantList.addEventListener("focusin", (e) => {
            if (e.target.matches && e.target.matches("input, select")) page.archiveInteractionUntil = Math.max(page.archiveInteractionUntil, now() + 700);
        });
    }

    return { finishRowPress, endMergeMode, doMerge, onStarPress, onDeletePress, listen };
}
