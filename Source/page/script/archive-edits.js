// ---------------------------------------------------------------- archive row edits
// What the archive's rows do: a click recalls a row (or picks it while merging), a right-click
// starts or extends a merge selection, and the star, name, vessel, delete and sever controls edit
// it. Without the plug-in the edits are made on the page's own list (demonstration mode).
// Below them, the archive's files (createTransfer): undo of a delete, export, import and files
// dropped on the window.
function createArchiveEdits({ page, el, bridge, render, archive }) {
    const { COLLECTIONS, now, numOr, strOf, fragmentFromRecord } = TalvorCommon;
    const { hasBridge, talvorEmit } = bridge;
    const { redrawCounts, demoShowFragment } = render;
    const { archiveOpen, closeArchive, renderArchive, keyOf, recordByKey, recordForRow, evictRow, syncMergeToolbar,
            forgetRows, markDrawn, showsFavouritesOnly } = archive;

    let lastSeverAt = -1e9;
    // A row acts on release; the second release of a double-click does not act again (in merge
    // mode it would take the pick back).
    let rowPressGuardUntil = 0;

    function onListPointerDown(e) {
        const row = e.target.closest(".remnant-item");
        if (!row || e.button !== 0) return;
        if (e.target.closest("button, input, select, textarea")) return;
        page.remnantMouseState = { key: row.dataset.key, element: row, x: e.clientX, y: e.clientY };
        page.archiveInteractionUntil = Math.max(page.archiveInteractionUntil, now() + 550);
    }
    function finishRowPress(e) {
        const st = page.remnantMouseState;
        page.remnantMouseState = null;
        if (!st || !archiveOpen()) return;
        if (Math.hypot(e.clientX - st.x, e.clientY - st.y) > 7) return;
        const r = recordByKey(st.key);
        if (!r || r.invalid) return;
        if (now() < rowPressGuardUntil) return;
        rowPressGuardUntil = now() + 260;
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
        const r = recordForRow(row);
        if (!r || r.invalid || r.hiddenByMerge) return;
        if (!page.mergeMode) { page.mergeMode = true; page.mergeSelection = []; }
        toggleMergeRow(r);
    }
    function toggleMergeRow(r) {
        const at = page.mergeSelection.indexOf(keyOf(r));
        if (at >= 0) page.mergeSelection.splice(at, 1);
        else if (page.mergeSelection.length < 4 && !r.invalid) page.mergeSelection.push(keyOf(r));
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
        for (const row of el.remnantList.children) if (picked.indexOf(row.dataset.key) >= 0) row.classList.add("merge-collapsing");
        forgetRows();
        syncMergeToolbar();
        setTimeout(() => {
            endMergeMode(false);
            // The picks are found again in the newest document; picks it no longer holds drop out.
            const records = picked.map(recordByKey).filter((r) => r);
            if (records.length >= 2 && !talvorEmit("mergeRemnants", { indices: records.map((r) => r.index), keys: records.map((r) => r.stableKey) })) localMerge(records);
            page.mergeActionPending = false;
            renderArchive();
        }, 430);
    }
    function localMerge(records) {
        const seen = [];
        for (const r of records) {
            if (!r.hiddenByMerge && seen.indexOf(r) < 0) seen.push(r);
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
        const r = recordForRow(row);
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
        const r = recordForRow(row);
        if (!r) return;
        if (btn.classList.contains("sever-btn")) { onSeverPress(r); return; }
        const gi = r.index, key = r.stableKey;
        page.remnants = page.remnants.filter((x) => x !== r);
        const at = page.mergeSelection.indexOf(keyOf(r));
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
        const r = recordForRow(row);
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
            const r = recordForRow(row);
            if (r) { r.name = input.value; talvorEmit("renameRemnant", { index: r.index, name: r.name, key: r.stableKey }); }
            input.blur();
        }
    }
    function onRowChange(e) {
        const sel = e.target;
        if (!sel.classList || !sel.classList.contains("r-vessel")) return;
        const row = sel.closest(".remnant-item");
        const r = recordForRow(row);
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

// ---------------------------------------------------------------- archive files
// UNDO, EXPORT and IMPORT in the archive, a row's export control, and remnant files dropped on the
// window. The plug-in opens the file dialogs and writes and reads the files; a dropped file reaches
// it in base64 chunks, as the bridge carries only text. Without the plug-in there is nothing to
// write to or read into: the controls stay disabled and a drop says so.
function createTransfer({ page, el, bridge, render, archive }) {
    const { hasBridge, talvorEmit } = bridge;
    const { showNotice } = render;
    const { exportKeys, recordForRow } = archive;
    const CHUNK_BYTES = 196608;              // 262,144 characters of base64
    const MAX_FILE_BYTES = 16 * 1024 * 1024;
    const REMNANT_FILE = /\.(talvorremnants|talvor)$/i;

    function onUndoPress() {
        if (page.undo.count > 0) talvorEmit("undoDelete", {});
    }
    function onImportPress() { talvorEmit("importRemnants", {}); }
    function onExportPress() {
        const keys = exportKeys();
        if (keys.length > 0) talvorEmit("exportRemnants", { keys: keys });
    }
    function onRowExportPress(btn) {
        const r = recordForRow(btn.closest(".remnant-item"));
        if (r && r.stableKey) talvorEmit("exportRemnants", { keys: [r.stableKey] });
    }

    // ---------------------------------------------------------------- dropped files
    // The highlight follows files (not text or links) over the window: enters and leaves are
    // counted, as every element crossed sends both.
    let dragDepth = 0;
    function carriesFiles(e) {
        const types = e.dataTransfer ? e.dataTransfer.types : null;
        if (!types) return false;
        for (let i = 0; i < types.length; i++) if (types[i] === "Files") return true;
        return false;
    }
    function setDragging(on) { document.body.classList.toggle("file-drag", on); }
    function onDragEnter(e) {
        e.preventDefault();
        if (!carriesFiles(e)) return;
        dragDepth++;
        setDragging(true);
    }
    function onDragLeave(e) {
        if (!carriesFiles(e)) return;
        dragDepth = Math.max(0, dragDepth - 1);
        if (dragDepth === 0) setDragging(false);
    }
    function endDrag() { dragDepth = 0; setDragging(false); }
    // Anything dropped would replace the page: every drop is taken, and only remnant files are used.
    function onDragOver(e) {
        e.preventDefault();
        if (e.dataTransfer) e.dataTransfer.dropEffect = carriesFiles(e) ? "copy" : "none";
    }
    function onDrop(e) {
        e.preventDefault();
        endDrag();
        const files = e.dataTransfer && e.dataTransfer.files ? Array.from(e.dataTransfer.files) : [];
        if (files.length > 0) acceptFiles(files);
    }

    function acceptFiles(files) {
        let refusal = "";
        for (const f of files) {
            if (!REMNANT_FILE.test(f.name)) { refusal = "only Talvor remnant files can be dropped"; continue; }
            if (f.size > MAX_FILE_BYTES) { refusal = "file too large"; continue; }
            if (!hasBridge) { refusal = "remnant files can be imported only in the plug-in"; continue; }
            // one file after another, so the chunks of two files never interleave
            sending = sending.then(() => sendFile(f));
        }
        if (refusal) showNotice(refusal);
    }

    let sending = Promise.resolve();
    let nextTransfer = 1;
    // The whole file is read before its first chunk goes, so a file that cannot be read sends nothing.
    async function sendFile(f) {
        let bytes;
        try { bytes = new Uint8Array(await f.arrayBuffer()); }
        catch (e) { showNotice("the file could not be read"); return; }
        if (bytes.length > MAX_FILE_BYTES) { showNotice("file too large"); return; }
        const transfer = nextTransfer++;
        const count = Math.max(1, Math.ceil(bytes.length / CHUNK_BYTES));
        for (let i = 0; i < count; i++) {
            const part = bytes.subarray(i * CHUNK_BYTES, Math.min(bytes.length, (i + 1) * CHUNK_BYTES));
            // the name goes ascii-safe like every text field (bridge.js)
            talvorEmit("importFileChunk", { transfer: transfer, index: i, count: count, size: bytes.length, name: f.name, data: base64(part) });
            // the page stays responsive while a large file goes
            if (i + 1 < count) await new Promise((resolve) => setTimeout(resolve, 0));
        }
    }
    function base64(bytes) {
        let text = "";
        for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
        return btoa(text);
    }

    function listen() {
        el.importRemnants.disabled = !hasBridge;
        if (!hasBridge) el.importRemnants.title = "Importing needs the plug-in";
        document.addEventListener("dragenter", onDragEnter);
        document.addEventListener("dragleave", onDragLeave);
        document.addEventListener("dragover", onDragOver);
        document.addEventListener("drop", onDrop);
        window.addEventListener("blur", endDrag);
    }

    return { onUndoPress, onImportPress, onExportPress, onRowExportPress, listen };
}
