// A Web-Serial-like port over a pseudo-terminal slave, enough for esptool-js's
// Transport. Node has no termios API, so line settings are applied with stty.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import { ReadableStream, WritableStream } from "node:stream/web";

// A CP210x bridge: esptool-js must not take the USB-Serial/JTAG path (VID 0x303A).
const BRIDGE_INFO = Object.freeze({ usbVendorId: 0x10c4, usbProductId: 0xea60 });

const READ_CHUNK = 4096;
// Polling back-off while the pty has nothing to read (ms). The low end keeps
// replies well inside esptool-js's 100 ms sync window.
const MIN_IDLE_MS = 1;
const MAX_IDLE_MS = 8;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function readSome(fd, buffer) {
  return new Promise((resolve, reject) => {
    fs.read(fd, buffer, 0, buffer.length, null, (err, n) => (err ? reject(err) : resolve(n)));
  });
}

function writeSome(fd, data) {
  return new Promise((resolve, reject) => {
    fs.write(fd, data, 0, data.length, null, (err, n) => (err ? reject(err) : resolve(n)));
  });
}

export class PtySerialPort {
  #path;
  #fd = null;
  #readable = null;
  #writable = null;
  #stopped = false;
  #pendingRead = null;
  #baudRate = 0;
  #signals = {};

  constructor(path) {
    this.#path = path;
  }

  get path() {
    return this.#path;
  }

  get baudRate() {
    return this.#baudRate;
  }

  // Last line states asked for; a pty has no modem lines.
  get signals() {
    return { ...this.#signals };
  }

  get readable() {
    return this.#readable;
  }

  get writable() {
    return this.#writable;
  }

  getInfo() {
    return { ...BRIDGE_INFO };
  }

  async open({ baudRate } = {}) {
    if (this.#fd !== null) throw new Error(`${this.#path} is already open`);
    if (!Number.isInteger(baudRate) || baudRate <= 0) throw new TypeError(`invalid baudRate ${baudRate}`);
    this.#applyLineSettings(baudRate, ["raw", "-echo", "cs8", "-parenb", "-cstopb", "-crtscts"]);
    const { O_RDWR, O_NOCTTY, O_NONBLOCK } = fs.constants;
    this.#fd = fs.openSync(this.#path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    this.#stopped = false;
    this.#readable = this.#makeReadable();
    this.#writable = this.#makeWritable();
  }

  // A pty carries no real line speed, but the far end can read it back from termios.
  async setBaudRate(baudRate) {
    if (this.#fd === null) throw new Error(`${this.#path} is not open`);
    this.#applyLineSettings(baudRate, []);
  }

  async setSignals(signals = {}) {
    Object.assign(this.#signals, signals);
  }

  async close() {
    if (this.#fd === null) return;
    if (this.#readable?.locked || this.#writable?.locked) {
      throw new Error(`cannot close ${this.#path}: a stream is still locked`);
    }
    this.#stopped = true;
    await Promise.allSettled([this.#readable?.cancel(), this.#writable?.close()]);
    // The read loop polls a non-blocking fd, so this settles promptly.
    await this.#pendingRead;
    fs.closeSync(this.#fd);
    this.#fd = null;
    this.#readable = null;
    this.#writable = null;
  }

  #applyLineSettings(baudRate, extra) {
    try {
      execFileSync("stty", ["-F", this.#path, String(baudRate), ...extra], { stdio: ["ignore", "ignore", "pipe"] });
    } catch (err) {
      const why = err.stderr?.toString().trim() || err.message;
      throw new Error(`stty on ${this.#path} failed: ${why}`);
    }
    this.#baudRate = baudRate;
  }

  #makeReadable() {
    const fd = this.#fd;
    const buffer = Buffer.alloc(READ_CHUNK);
    const readOnce = async (controller) => {
      let idle = MIN_IDLE_MS;
      while (!this.#stopped) {
        let n;
        try {
          n = await readSome(fd, buffer);
        } catch (err) {
          if (err.code === "EAGAIN" || err.code === "EWOULDBLOCK") {
            await sleep(idle);
            idle = Math.min(idle * 2, MAX_IDLE_MS);
            continue;
          }
          // EIO: the master side (the simulator) has gone away.
          if (!this.#stopped) controller.error(new Error(`read from ${this.#path} failed: ${err.code ?? err.message}`));
          return;
        }
        if (n === 0) {
          if (!this.#stopped) controller.close();
          return;
        }
        if (!this.#stopped) controller.enqueue(new Uint8Array(buffer.subarray(0, n)));
        return;
      }
    };
    return new ReadableStream({
      pull: (controller) => {
        this.#pendingRead = readOnce(controller);
        return this.#pendingRead;
      },
      cancel: () => {
        this.#stopped = true;
      },
    });
  }

  #makeWritable() {
    const fd = this.#fd;
    return new WritableStream({
      write: async (chunk) => {
        const data = chunk instanceof Uint8Array ? chunk : new Uint8Array(chunk);
        let offset = 0;
        while (offset < data.length) {
          try {
            offset += await writeSome(fd, data.subarray(offset));
          } catch (err) {
            // The pty buffer is smaller than one 16 KB flash block frame.
            if (err.code === "EAGAIN" || err.code === "EWOULDBLOCK") {
              await sleep(MIN_IDLE_MS);
              continue;
            }
            throw new Error(`write to ${this.#path} failed: ${err.code ?? err.message}`);
          }
        }
      },
    });
  }
}
