"""An independent model of the encoder in plain Python, written for the tests.

Python floats are IEEE doubles rounded after every operation and never
contracted, so this model gives the exact frames by construction; the test
holds the library's frames against it on long, hostile signals.
"""

COEFFICIENTS = [(0.0, 0.0), (-0.9375, 0.0), (-1.796875, 0.8125), (-1.53125, 0.859375), (-1.90625, 0.9375)]
MODE_WEIGHTS = {
    1: [1.0, 1.0, 1.0, 1.0, 1.0],
    2: [1.0, 1.0, 1000.0, 1000.0, 1.0],
    3: [1.0, 1.0, 1000.0, 1.0, 1000.0],
    4: [1.0, 1000.0, 1000.0, 1000.0, 1000.0],
}
END_FRAME = bytes([0x00, 0x07] + [0x77] * 14)


def to_int32(value):
    value &= 0xFFFFFFFF
    return value - (1 << 32) if value & 0x80000000 else value


class Model:
    def __init__(self):
        self.weights = [1.0] * 5
        self.p1 = self.p2 = 0.0
        self.e1 = self.e2 = 0.0

    def init(self, mode):
        self.p1 = self.p2 = self.e1 = self.e2 = 0.0
        if mode in MODE_WEIGHTS:
            self.weights = list(MODE_WEIGHTS[mode])

    def analyse(self, x):
        best, chosen, rows, peaks = 1.8e307, 0, [], []
        for i, (c0, c1) in enumerate(COEFFICIENTS):
            a, b, peak, row = self.p1, self.p2, 0.0, []
            for value in x:
                r = (a * c0 + b * c1) + value
                row.append(r)
                peak = max(peak, abs(r))
                b, a = a, value
            rows.append(row)
            peaks.append(peak)
            if best > self.weights[i] * peak:
                best, chosen = self.weights[i] * peak, i
            if i == 0 and peak <= 7.0:
                break
        self.p1, self.p2 = x[27], x[26]
        peak = int(peaks[chosen])
        shift, mask = 0, 0x4000
        while not (mask & (peak + mask // 8)):
            shift += 1
            mask //= 2
            if shift == 12:
                break
        return chosen, shift, rows[chosen]

    def quantise(self, residuals, predictor, shift):
        c0, c1 = COEFFICIENTS[predictor]
        scale = float(2 ** shift)
        words = []
        for r in residuals:
            v = (self.e2 * c1 + self.e1 * c0) + r
            t = to_int32(int(v * scale))
            g = to_int32((t + 0x800) & ~0xFFF)
            g = min(g, 0x7FFF)
            g = max(g, -0x8000)
            words.append(g)
            self.e2, self.e1 = self.e1, float(g >> shift) - v
        return words

    def block(self, samples, kind=0):
        x = [min(max(float(s), -30720.0), 30719.0) for s in samples]
        predictor, shift, residuals = self.analyse(x)
        words = self.quantise(residuals, predictor, shift)
        nibbles = [(w >> 12) & 0xF for w in words]
        flags = {0: 0x00, 1: 0x01, 2: 0x06, 3: 0x02, 4: 0x03}[kind]
        return bytes([predictor << 4 | shift, flags] + [nibbles[2 * k] | nibbles[2 * k + 1] << 4 for k in range(14)])


def encode_stream(samples, mode):
    """Frames of a whole stream as the example host writes them."""
    model = Model()
    model.init(mode)
    out = bytearray()
    for start in range(0, len(samples), 28):
        block = list(samples[start:start + 28])
        block += [0] * (28 - len(block))
        out += model.block(block)
    return bytes(out) + END_FRAME
