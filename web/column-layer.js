// The view's columns of the whole sound (the input's envelope, the error's
// and the difference's bars, the predictor strip) written as pixels into one
// image and put on the canvas at once. Drawn as a rectangle each, they were
// thousands of canvas calls that the browser then rasterised one by one, the
// most of a sound's first drawing.

// '#rrggbb' as [red, green, blue].
export function rgbOf(hex) {
  const value = Number.parseInt(hex.slice(1), 16);
  return [value >> 16, (value >> 8) & 255, value & 255];
}

// hsl(hue saturation% lightness%) as [red, green, blue], as CSS converts it.
export function rgbOfHsl(hue, saturation, lightness) {
  const s = saturation / 100;
  const l = lightness / 100;
  const a = s * Math.min(l, 1 - l);
  const channel = (n) => {
    const k = (n + hue / 30) % 12;
    return Math.round(255 * (l - a * Math.max(-1, Math.min(k - 3, 9 - k, 1))));
  };
  return [channel(0), channel(8), channel(4)];
}

export class ColumnLayer {
  // width and height in CSS pixels, scale the device pixels of one.
  constructor(width, height, scale) {
    this.scale = scale;
    this.width = Math.round(width * scale);
    this.height = Math.round(height * scale);
    this.pixels = new Uint32Array(this.width * this.height);
    this.bytes = new Uint8ClampedArray(this.pixels.buffer);
    this.used = false;
    // Uint32 in the machine's byte order, which ImageData's bytes are not.
    this.littleEndian = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;
  }

  colour([red, green, blue]) {
    return this.littleEndian
      ? ((255 << 24) | (blue << 16) | (green << 8) | red) >>> 0
      : ((red << 24) | (green << 16) | (blue << 8) | 255) >>> 0;
  }

  // Column x (a CSS pixel) from y for height CSS pixels (at least one device
  // pixel), within the rows top to bottom, in colour (from colour()).
  column(x, y, height, colour, top, bottom) {
    const { scale } = this;
    const fromX = Math.max(0, Math.floor(x * scale));
    const toX = Math.min(this.width, Math.floor((x + 1) * scale));
    const fromY = Math.max(Math.round(top * scale), Math.round(y * scale));
    const toY = Math.min(Math.round(bottom * scale), this.height, Math.max(fromY + 1, Math.round((y + height) * scale)));
    if (toX <= fromX || toY <= fromY) return;
    this.used = true;
    const { pixels, width } = this;
    for (let row = fromY * width; row < toY * width; row += width) {
      for (let at = row + fromX; at < row + toX; at++) pixels[at] = colour;
    }
  }

  // Over what context (a 2D context of the same size) holds, leaving the
  // pixels of no column as they are.
  drawOn(context) {
    if (!this.used) return;
    const image = new ImageData(this.bytes, this.width, this.height);
    const canvas = new OffscreenCanvas(this.width, this.height);
    canvas.getContext('2d').putImageData(image, 0, 0);
    context.save();
    context.setTransform(1, 0, 0, 1, 0, 0);
    context.drawImage(canvas, 0, 0);
    context.restore();
  }
}
