"""Holds the published vectors against models written apart from the library:
the Python model of the standard encoder (tests/model/reference_model.py) for
the frames, and the decoder's formula written out here for the decoded
samples. The vectors then stand on more than the library's word.
Usage: model_check.py VECTORS_DIR MODEL_DIR"""
import os
import struct
import sys

TAPS = [(0, 0), (60, 0), (115, -52), (98, -55), (122, -60)]
END_FLAGS = 0x07


def read_samples(path):
    with open(path, "rb") as f:
        data = f.read()
    return list(struct.unpack(f"<{len(data) // 2}h", data))


def encode(model_class, end_frame, samples, mode, kinds):
    """Init, each block into one reused buffer (zero at first), the end frame."""
    model = model_class()
    model.init(mode)
    buffer = bytes(16)
    out = bytearray()
    for i in range(len(samples) // 28):
        kind = kinds[i % len(kinds)]
        frame = model.block(samples[28 * i:28 * i + 28], kind if 0 <= kind <= 4 else 0)
        # A kind outside 0 to 4 leaves bytes 0 and 1 as the buffer held them.
        buffer = frame if 0 <= kind <= 4 else buffer[:2] + frame[2:]
        out += buffer
    return bytes(out) + end_frame


def decode(frames):
    """y = clamp16(d + floor((k0 y1 + k1 y2 + 32) / 64)), d = floor(c 4096 / 2^shift)."""
    y1 = y2 = 0
    out = []
    for start in range(0, len(frames), 16):
        frame = frames[start:start + 16]
        predictor, shift = frame[0] >> 4, frame[0] & 0xF
        if frame[1] == END_FLAGS or predictor > 4 or shift > 12:
            break
        k0, k1 = TAPS[predictor]
        for n in range(28):
            nibble = (frame[2 + n // 2] >> (4 * (n % 2))) & 0xF
            code = nibble - 16 if nibble >= 8 else nibble
            y = max(-32768, min(32767, (code * 4096) // (1 << shift) + (k0 * y1 + k1 * y2 + 32) // 64))
            out.append(y)
            y2, y1 = y1, y
    return out


def main():
    vectors, model_dir = sys.argv[1], sys.argv[2]
    sys.path.insert(0, model_dir)
    from reference_model import END_FRAME, Model
    failures = checked = 0
    with open(os.path.join(vectors, "vectors.txt")) as manifest:
        for line in manifest:
            fields = line.split("#")[0].split()
            if not fields:
                continue
            frames_name, input_name, mode, kinds, decoded_name = fields
            with open(os.path.join(vectors, frames_name), "rb") as f:
                frames = f.read()
            checks = [(decoded_name, decode(frames) == read_samples(os.path.join(vectors, decoded_name)))]
            if input_name != "-":  # frames made by the encoder, not for the decoder alone
                samples = read_samples(os.path.join(vectors, input_name))
                want = encode(Model, END_FRAME, samples, int(mode), [int(k) for k in kinds.split(",")])
                checks.append((frames_name, frames == want))
            for name, same in checks:
                checked += 1
                if not same:
                    failures += 1
                print(f"{name}: {'agrees with the model' if same else 'FAILED: differs from the model'}")
    print(f"vector models: {checked - failures} passed, {failures} failed")
    return 1 if failures or not checked else 0


if __name__ == "__main__":
    sys.exit(main())
