// Flashes the simulated ESP32-C3 with Espressif's esptool-js, in ROM mode (no
// RAM stub), and checks the simulator's flash file byte for byte afterwards.
//
// usage: node write-flash-check.js SIM_BINARY FLASH_FILE [--timing] [--verbose] [--sim-trace PATH]
import { spawn } from "node:child_process";
import { createHash } from "node:crypto";
import fs from "node:fs";
import { PtySerialPort } from "./pty-serial-port.js";

const FLASH_SIZE = 4 * 1024 * 1024;
const IMAGE_OFFSET = 0x20000;
// Not a multiple of 4, so the 0xFF padding esptool-js adds is exercised too.
const IMAGE_SIZE = 300 * 1024 + 3;
// The chip boots at 115200; the write goes at this rate, so the shim's
// setBaudRate must really move the host's end of the line.
const ROM_BAUD = 115200;
const FLASH_BAUD = 460800;
// The largest block the ESP32-C3 ROM's BEGIN commands accept.
const ROM_BLOCK_SIZE = 0x1800;
const SIM_START_TIMEOUT_MS = 20_000;
const SIM_EXIT_TIMEOUT_MS = 15_000;
const BANNER_TIMEOUT_MS = 5_000;
const OVERALL_TIMEOUT_MS = 240_000;

class CheckFailure extends Error {}

// The simulator process, so that every way out of this script can stop it.
let activeSim = null;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function fail(message) {
  throw new CheckFailure(message);
}

function parseArgs(argv) {
  const positional = [];
  const opts = { timing: false, verbose: false, simTrace: null };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === "--timing") opts.timing = true;
    else if (a === "--verbose") opts.verbose = true;
    else if (a === "--sim-trace" && i + 1 < argv.length) opts.simTrace = argv[++i];
    else if (a.startsWith("--")) fail(`unknown option ${a}`);
    else positional.push(a);
  }
  if (positional.length !== 2) {
    fail("usage: node write-flash-check.js SIM_BINARY FLASH_FILE [--timing] [--verbose] [--sim-trace PATH]");
  }
  [opts.simBinary, opts.flashFile] = positional;
  return opts;
}

// xorshift32: a fixed seed gives the same image on every run and platform.
function makeRng(seed) {
  let s = seed >>> 0;
  return () => {
    s ^= s << 13;
    s >>>= 0;
    s ^= s >>> 17;
    s ^= s << 5;
    s >>>= 0;
    return s;
  };
}

// Firmware-like content: a header, code-like words, strings, tables, fill
// runs and incompressible stretches, so the deflate stream has both long
// matches and literals (and plenty of 0xC0/0xDB bytes to SLIP-escape).
function makeTestImage(size) {
  const rng = makeRng(0x5eed_c3c3);
  const out = Buffer.alloc(size);
  let pos = 0;
  const put = (bytes) => {
    const n = Math.min(bytes.length, size - pos);
    bytes.copy(out, pos, 0, n);
    pos += n;
  };
  const header = Buffer.alloc(24);
  header[0] = 0xe9; // app image magic
  header[1] = 3; // segment count
  header[2] = 2; // dio
  header[3] = 0x20; // 4MB, 40m
  header.writeUInt32LE(0x42000020, 4); // entry point
  header.writeUInt16LE(5, 12); // chip id: ESP32-C3
  put(header);
  const words = ["flash", "write", "block", "sector", "ready", "timeout", "retry", "offset", "error", "done"];
  while (pos < size) {
    const kind = rng() % 5;
    const len = 256 + (rng() % 6144);
    const chunk = Buffer.alloc(len);
    if (kind === 0) {
      // Incompressible.
      for (let i = 0; i < len; i++) chunk[i] = rng() & 0xff;
    } else if (kind === 1) {
      // Instruction-like words drawn from a small set of opcodes.
      const ops = [0x00000013, 0x00008067, 0xfe010113, 0x00112623, 0x00c12083, 0x0000c0db];
      for (let i = 0; i + 4 <= len; i += 4) chunk.writeUInt32LE((ops[rng() % ops.length] ^ ((rng() & 0x1f) << 7)) >>> 0, i);
    } else if (kind === 2) {
      // Log strings with varying numbers.
      let text = "";
      while (text.length < len) {
        const w = words[rng() % words.length];
        text += `I (${rng() % 100000}) ${w}: 0x${(rng() % 0x400000).toString(16)} ${w === "error" ? "failed" : "ok"}\n`;
      }
      chunk.write(text.slice(0, len), "latin1");
    } else if (kind === 3) {
      // A table of ascending little-endian pointers.
      let p = 0x3c000000 + (rng() % 0x10000) * 4;
      for (let i = 0; i + 4 <= len; i += 4, p += 4 + (rng() % 3) * 4) chunk.writeUInt32LE(p >>> 0, i);
    } else {
      // Fill: zeros or erased-flash bytes.
      chunk.fill(rng() & 1 ? 0x00 : 0xff);
    }
    put(chunk);
  }
  return new Uint8Array(out.buffer, out.byteOffset, out.length);
}

function hex(n) {
  return `0x${n.toString(16)}`;
}

// Starts the simulator and resolves with the slave device path it prints first.
function startSimulator(opts, log) {
  const args = ["--flash", opts.flashFile];
  if (!opts.timing) args.push("--no-timing");
  if (opts.simTrace) args.push("--trace", opts.simTrace);
  log(`starting ${opts.simBinary} ${args.join(" ")}`);
  const child = spawn(opts.simBinary, args, { stdio: ["ignore", "pipe", "pipe"] });
  const sim = { child, stderr: "", stdoutRest: "", exit: null };
  activeSim = sim;
  sim.exited = new Promise((resolve) => {
    child.on("exit", (code, signal) => {
      sim.exit = { code, signal };
      resolve(sim.exit);
    });
    // A failed spawn emits "error" and never "exit".
    child.on("error", (err) => {
      sim.exit = { code: null, signal: null, spawnError: err };
      resolve(sim.exit);
    });
  });
  child.stderr.on("data", (d) => {
    sim.stderr += d.toString();
  });
  const ptyPath = new Promise((resolve, reject) => {
    let firstLine = null;
    let pending = "";
    child.stdout.on("data", (d) => {
      if (firstLine !== null) {
        sim.stdoutRest += d.toString();
        return;
      }
      pending += d.toString();
      const nl = pending.indexOf("\n");
      if (nl >= 0) {
        firstLine = pending.slice(0, nl).trim();
        sim.stdoutRest += pending.slice(nl + 1);
        resolve(firstLine);
      }
    });
    sim.exited.then(({ code, signal, spawnError }) => {
      if (spawnError) reject(new CheckFailure(`cannot start the simulator: ${spawnError.message}`));
      else if (firstLine === null) {
        reject(new CheckFailure(`the simulator exited (code ${code}, signal ${signal}) before printing its device path`));
      }
    });
    setTimeout(() => {
      if (firstLine === null) reject(new CheckFailure(`no device path from the simulator within ${SIM_START_TIMEOUT_MS} ms`));
    }, SIM_START_TIMEOUT_MS).unref();
  });
  return { sim, ptyPath };
}

// SIGTERM, then wait; a clean exit or death by that signal both count as
// success, anything else (a sanitizer report, a crash) is a failure.
async function stopSimulator(sim) {
  const diedEarly = sim.exit !== null;
  if (!diedEarly) sim.child.kill("SIGTERM");
  let timer;
  const timeout = new Promise((resolve) => {
    timer = setTimeout(() => resolve(null), SIM_EXIT_TIMEOUT_MS);
  });
  const result = await Promise.race([sim.exited, timeout]);
  clearTimeout(timer);
  if (result?.spawnError) return null;
  if (result === null) {
    sim.child.kill("SIGKILL");
    await sim.exited;
    return `the simulator did not exit within ${SIM_EXIT_TIMEOUT_MS} ms of SIGTERM`;
  }
  const { code, signal } = result;
  if (diedEarly) return `the simulator stopped on its own during the session (code ${code}, signal ${signal})`;
  if (code === 0 || signal === "SIGTERM") return null;
  return `the simulator ended badly after SIGTERM (code ${code}, signal ${signal})`;
}

function firstDifference(actual, expected, base) {
  const n = Math.min(actual.length, expected.length);
  for (let i = 0; i < n; i++) {
    if (actual[i] !== expected[i]) {
      return `${hex(base + i)}: expected ${hex(expected[i])}, found ${hex(actual[i])}`;
    }
  }
  return null;
}

function checkFlashFile(path, image) {
  const flash = fs.readFileSync(path);
  if (flash.length !== FLASH_SIZE) fail(`flash file is ${flash.length} bytes, expected ${FLASH_SIZE}`);
  const expected = Buffer.alloc(FLASH_SIZE, 0xff);
  Buffer.from(image).copy(expected, IMAGE_OFFSET);
  if (flash.equals(expected)) return;
  const end = IMAGE_OFFSET + image.length;
  const regions = [
    ["below the image", 0, IMAGE_OFFSET],
    ["inside the image", IMAGE_OFFSET, end],
    ["above the image", end, FLASH_SIZE],
  ];
  const problems = [];
  for (const [name, from, to] of regions) {
    const diff = firstDifference(flash.subarray(from, to), expected.subarray(from, to), from);
    if (diff) problems.push(`${name}, first difference at ${diff}`);
  }
  fail(`flash contents are wrong: ${problems.join("; ")}`);
}

// Reads what the chip printed before the loader took over and checks it is
// the C3 ROM's download-mode banner. The banner waits in the pty until read.
async function readBootBanner(path) {
  const port = new PtySerialPort(path);
  await port.open({ baudRate: ROM_BAUD });
  const reader = port.readable.getReader();
  const decoder = new TextDecoder("latin1");
  let text = "";
  const deadline = Date.now() + BANNER_TIMEOUT_MS;
  try {
    while (!text.includes("waiting for download")) {
      const left = deadline - Date.now();
      if (left <= 0) fail(`no "waiting for download" within ${BANNER_TIMEOUT_MS} ms; got ${JSON.stringify(text)}`);
      let timer;
      const chunk = await Promise.race([
        reader.read(),
        new Promise((resolve) => {
          timer = setTimeout(() => resolve(null), left);
        }),
      ]);
      clearTimeout(timer);
      if (chunk === null) continue;
      if (chunk.done) fail(`the port closed before the boot banner ended; got ${JSON.stringify(text)}`);
      text += decoder.decode(chunk.value, { stream: true });
    }
  } finally {
    await reader.cancel();
    reader.releaseLock();
    await port.close();
  }
  for (const want of [/ESP-ROM:esp32c3-api1-20210207/, /boot:0x[0-9a-f]+ \(DOWNLOAD/]) {
    if (!want.test(text)) fail(`the boot banner lacks ${want}: ${JSON.stringify(text)}`);
  }
  return text;
}

// Imported late so that a missing install gives a plain instruction.
async function loadEsptoolJs() {
  try {
    return await import("esptool-js");
  } catch (err) {
    if (err?.code === "ERR_MODULE_NOT_FOUND") {
      fail(`esptool-js is not installed: run "npm ci" in ${new URL(".", import.meta.url).pathname}`);
    }
    throw err;
  }
}

async function run(opts) {
  const { ESPLoader, Transport } = await loadEsptoolJs();
  const log = (msg) => process.stdout.write(`[esptool-js check] ${msg}\n`);
  const image = makeTestImage(IMAGE_SIZE);
  const paddedLength = Math.ceil(image.length / 4) * 4;
  const padded = new Uint8Array(paddedLength).fill(0xff);
  padded.set(image);

  // A stale file would let an earlier run's bytes pass for this one's.
  fs.rmSync(opts.flashFile, { force: true });

  const { sim, ptyPath } = startSimulator(opts, log);
  let transport = null;
  let failure = null;
  try {
    const path = await ptyPath;
    if (!path.startsWith("/dev/")) fail(`the simulator's first line is not a device path: ${JSON.stringify(path)}`);
    log(`simulator serves ${path}`);
    const banner = await readBootBanner(path);
    log(`boot banner: ${JSON.stringify(banner.trim())}`);

    const port = new PtySerialPort(path);
    transport = new Transport(port, false);
    const terminal = {
      clean() {},
      writeLine: (data) => process.stdout.write(`  esptool-js: ${data}\n`),
      write: (data) => process.stdout.write(data),
    };
    const loader = new ESPLoader({
      transport,
      baudrate: FLASH_BAUD,
      romBaudrate: ROM_BAUD,
      terminal,
      debugLogging: opts.verbose,
    });

    // The chip already waits in download mode: no reset lines, just sync.
    await loader.detectChip("no_reset");
    const chipName = loader.chip?.CHIP_NAME;
    if (chipName !== "ESP32-C3") fail(`esptool-js detected ${JSON.stringify(chipName)}, expected "ESP32-C3"`);
    // esptool-js keeps this flag private; it is set from the SYNC replies' value field.
    if (typeof loader.syncStubDetected !== "boolean") fail("this esptool-js no longer exposes syncStubDetected");
    if (loader.syncStubDetected) fail("every SYNC reply carried value 0, as a stub's do; the ROM's is non-zero");
    log(`detected ${chipName}: ${await loader.chip.getChipDescription(loader)}, MAC ${await loader.chip.readMac(loader)}`);

    // The simulator drops bytes sent at a rate other than its own, so an
    // answer after this means the host's end moved with the chip.
    await loader.changeBaud();
    if (port.baudRate !== FLASH_BAUD || loader.baudrate !== FLASH_BAUD) {
      fail(`the baud change to ${FLASH_BAUD} did not hold (port ${port.baudRate}, loader ${loader.baudrate})`);
    }
    log(`changed to ${FLASH_BAUD} baud`);

    // esptool-js sends the 4-byte form here (config 0: default pins).
    await loader.flashSpiAttach(0);

    // Its ROM-mode default of 16 KB blocks is more than the ROM takes: a
    // BEGIN with it is refused (01 05). 0x1800 is the ROM's limit.
    loader.FLASH_WRITE_SIZE = ROM_BLOCK_SIZE;

    // No calculateMD5Hash: esptool-js's own ROM-mode MD5 comparison is broken.
    await loader.writeFlash({
      fileArray: [{ data: image, address: IMAGE_OFFSET }],
      flashMode: "keep",
      flashFreq: "keep",
      flashSize: "keep",
      eraseAll: false,
      compress: true,
    });

    // esptool-js hex-encodes the ROM's 32-character hex text once more; undo that.
    const md5Reply = await loader.flashMd5sum(IMAGE_OFFSET, paddedLength);
    const romMd5 = Buffer.from(md5Reply, "hex").toString("latin1");
    const hostMd5 = createHash("md5").update(padded).digest("hex");
    if (romMd5 !== hostMd5) fail(`SPI_FLASH_MD5 over the image returned ${JSON.stringify(romMd5)}, expected ${hostMd5}`);
    log(`flash MD5 ${romMd5} matches`);

    await transport.disconnect();
    transport = null;
  } catch (err) {
    failure = err;
  } finally {
    // After a failed write esptool-js can leave the writer locked, and its
    // disconnect() then waits for the unlock forever: give it a moment only.
    if (transport) await Promise.race([transport.disconnect().catch(() => {}), sleep(2000)]);
    const stopProblem = await stopSimulator(sim);
    if (stopProblem) {
      const earlier = failure ? `${failure instanceof CheckFailure ? failure.message : failure?.stack ?? failure}\n` : "";
      failure = new CheckFailure(`${earlier}${stopProblem}`);
    }
    if (failure) {
      for (const [name, text] of [["stdout", sim.stdoutRest], ["stderr", sim.stderr]]) {
        if (text.trim()) process.stderr.write(`--- simulator ${name} ---\n${text.trimEnd()}\n`);
      }
    }
  }
  if (failure) throw failure;

  checkFlashFile(opts.flashFile, padded);
  log(`flash file holds the ${image.length}-byte image at ${hex(IMAGE_OFFSET)} and 0xFF everywhere else`);
}

function abandon(message, code) {
  if (activeSim?.exit === null) activeSim.child.kill("SIGKILL");
  process.stderr.write(`FAIL: ${message}\n`);
  if (activeSim?.stderr.trim()) process.stderr.write(`--- simulator stderr ---\n${activeSim.stderr.trimEnd()}\n`);
  process.exit(code);
}

async function main() {
  for (const sig of ["SIGINT", "SIGTERM"]) process.on(sig, () => abandon(`interrupted by ${sig}`, 130));
  try {
    const opts = parseArgs(process.argv.slice(2));
    setTimeout(() => abandon(`no result within ${OVERALL_TIMEOUT_MS / 1000} s`, 3), OVERALL_TIMEOUT_MS).unref();
    await run(opts);
    process.stdout.write("PASS: esptool-js flashed the simulated ESP32-C3 and the flash file matches\n");
    process.exit(0);
  } catch (err) {
    const detail = err instanceof CheckFailure ? err.message : err?.stack ?? String(err);
    process.stderr.write(`FAIL: ${detail}\n`);
    process.exit(1);
  }
}

await main();
