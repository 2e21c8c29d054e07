"""Every wrong argument of the package's calls raises TypeError (wrong type)
or ValueError (wrong value) with a short message that names the parameter,
never pybind11's generic one and never a copy of the arguments."""
import array

import numpy as np
import pytest

import pelorin

ZEROS = np.zeros(56, np.int16)  # two blocks
STEREO = np.zeros((56, 2), np.int16)
FRAMES = pelorin.encode(ZEROS)
# Big enough that a message quoting it would be megabytes long.
BIG_FRAMES = bytes(16 * 1_000_000)


class ArrayReturnsList:
    def __array__(self, dtype=None, copy=None):
        return [1, 2, 3]


def encoder_fed_stereo():
    encoder = pelorin.Encoder(channel=1)
    encoder.encode(STEREO)
    return encoder


CASES = [
    # quality, mode, end_frame
    ("quality None", lambda: pelorin.encode(ZEROS, quality=None), TypeError, "quality must be 'reference'.*not None"),
    ("quality 1", lambda: pelorin.encode(ZEROS, quality=1), TypeError, "quality must be .*not 1"),
    ("quality bytes", lambda: pelorin.encode(ZEROS, quality=b"high"), TypeError, "quality must be .*not b'high'"),
    ("quality unknown", lambda: pelorin.encode(ZEROS, quality="ultra"), ValueError, "quality must be .*not 'ultra'"),
    ("mode huge", lambda: pelorin.encode(ZEROS, mode=2**40), ValueError, "mode must be a weighting mode from 1 to 4, not 1099511627776"),
    ("mode text", lambda: pelorin.encode(ZEROS, mode="2"), TypeError, "mode must be .*an int.*not '2'"),
    ("mode float", lambda: pelorin.encode(ZEROS, mode=2.0), TypeError, "mode must be .*not 2.0"),
    ("mode bool", lambda: pelorin.encode(ZEROS, mode=True), TypeError, "mode must be .*not True"),
    ("mode 0", lambda: pelorin.encode(ZEROS, mode=0), ValueError, "mode must be a weighting mode from 1 to 4, not 0"),
    ("end_frame text", lambda: pelorin.encode(ZEROS, end_frame="no"), TypeError, "end_frame must be True or False"),
    ("end_frame None", lambda: pelorin.encode(ZEROS, end_frame=None), TypeError, "end_frame must be .*not None"),
    ("end_frame 0", lambda: pelorin.encode(ZEROS, end_frame=0), TypeError, "end_frame must be .*not 0"),
    ("noise_shaping text", lambda: pelorin.encode(ZEROS, quality="high", noise_shaping="yes"), TypeError,
     "noise_shaping must be True or False"),
    ("noise_shaping at reference", lambda: pelorin.encode(ZEROS, noise_shaping=True), ValueError,
     "noise_shaping needs quality 'high' or 'max', not 'reference'"),
    ("noise_shaping at reference, Encoder", lambda: pelorin.Encoder(noise_shaping=True), ValueError,
     "noise_shaping needs quality"),
    ("noise_shaping at reference, write", lambda: pelorin.write("x.frames", ZEROS, 22050, noise_shaping=True),
     ValueError, "noise_shaping needs quality"),
    # kinds
    ("kinds text key", lambda: pelorin.encode(ZEROS, kinds={"a": 1}), TypeError, "kinds: a block index .*not 'a'"),
    ("kinds float", lambda: pelorin.encode(ZEROS, kinds={0: 1.5}), TypeError, "kind of block 0 must be .*not 1.5"),
    ("kinds None", lambda: pelorin.encode(ZEROS, kinds={0: None}), TypeError, "kind of block 0 must be .*not None"),
    ("kinds bool", lambda: pelorin.encode(ZEROS, kinds=[0, True]), TypeError, "kind of block 1 must be .*not True"),
    ("kinds huge block", lambda: pelorin.encode(ZEROS, kinds={2**70: 1}), ValueError, f"block {2**70}"),
    ("kinds float array", lambda: pelorin.encode(ZEROS, kinds=np.zeros(2)), TypeError, "kinds must be .*float64"),
    ("kinds 2-D array", lambda: pelorin.encode(ZEROS, kinds=np.zeros((2, 1), int)), ValueError, "kinds must be .*1-D"),
    ("kinds text", lambda: pelorin.encode(ZEROS, kinds="01"), TypeError, "kinds must be None, a dict"),
    ("kinds float", lambda: pelorin.encode(ZEROS, kinds=1.0), TypeError, "kinds must be None, a dict"),
    ("kind 5", lambda: pelorin.encode(ZEROS, kinds={0: 5}), ValueError, "block 0 has kind 5; kinds are 0 to 4"),
    ("kind -1", lambda: pelorin.encode(ZEROS, kinds=[0, -1]), ValueError, "block 1 has kind -1"),
    ("kind 7 in array", lambda: pelorin.encode(ZEROS, kinds=np.array([0, 7])), ValueError, "block 1 has kind 7"),
    ("kind 5 in array", lambda: pelorin.encode(ZEROS, kinds=np.array([0, 5], np.uint8)), ValueError,
     r"block 1 has kind 5; kinds are 0 to 4 \(flags bytes 00, 01, 06, 02, 03\)"),
    ("kinds past end", lambda: pelorin.encode(ZEROS, kinds={2: 1}), ValueError, "names block 2, but the sound has 2"),
    ("kinds negative", lambda: pelorin.encode(ZEROS, kinds={-1: 1}), ValueError, "block index -1 is negative"),
    ("kinds too long", lambda: pelorin.encode(ZEROS, kinds=[0, 0, 0]), ValueError, "3 entries, but the sound has 2"),
    # samples
    ("numpy scalar", lambda: pelorin.encode(np.int16(5)), TypeError, "must be an array .*numpy int16 scalar"),
    ("0-D array", lambda: pelorin.encode(np.array(5, np.int16)), ValueError, "samples must be 1-D .*not 0-D"),
    ("3-D array", lambda: pelorin.encode(np.zeros((2, 2, 2), np.int16)), ValueError, "not 3-D"),
    ("int64 array", lambda: pelorin.encode(np.zeros(56, np.int64)), TypeError, "samples must be .*array of int64"),
    ("uint16", lambda: pelorin.encode(np.zeros(56, np.uint16)), TypeError, "samples must be .*uint16"),
    ("float16", lambda: pelorin.encode(np.zeros(56, np.float16)), TypeError, "samples must be .*float16"),
    ("bool list", lambda: pelorin.encode([True, False]), TypeError, "samples must be .*bool"),
    ("text list", lambda: pelorin.encode(["1", "2"]), TypeError, "samples must be .*<U1"),
    ("ragged list", lambda: pelorin.encode([[1, 2], [3]]), ValueError, "samples: "),
    ("generator", lambda: pelorin.encode(v for v in range(3)), TypeError, r"not a generator: an iterator is read once.*np\.fromiter"),
    ("unsigned bytes", lambda: pelorin.encode(array.array("B", [1, 2])), TypeError, "not an array of uint8"),
    ("range too loud", lambda: pelorin.encode(range(32760, 32770)), ValueError, r"samples\[8\] is 32768, outside int16"),
    ("__array__ gives a list", lambda: pelorin.encode(ArrayReturnsList()), TypeError,
     r"not an ArrayReturnsList, which numpy cannot read as an array \(.*__array__"),
    ("NaN in a chunk", lambda: pelorin.Encoder().encode(np.array([0.0, np.nan])), ValueError, r"^chunk\[1\] is NaN"),
    ("chunk too loud", lambda: pelorin.Encoder().encode([[0], [-40000]]), ValueError, r"chunk\[1, 0\] is -40000"),
    ("None", lambda: pelorin.encode(None), TypeError, "samples must be .*not None"),
    ("masked", lambda: pelorin.encode(np.ma.array(ZEROS, mask=ZEROS > 0)), TypeError, "masked array.*filled"),
    ("raw bytes", lambda: pelorin.encode(ZEROS.tobytes()), TypeError, r"raw bytes \(bytes\); say what they hold with dtype="),
    ("odd bytes", lambda: pelorin.encode(bytes(5), dtype="int16"), ValueError, "5 bytes, not a whole number"),
    ("list too loud", lambda: pelorin.encode([0, 40000]), ValueError, r"samples\[1\] is 40000, outside int16"),
    ("NaN", lambda: pelorin.encode(np.array([0.0, np.nan])), ValueError, r"samples\[1\] is NaN"),
    ("NaN in a mix", lambda: pelorin.encode(np.array([[0.0, 0], [0, np.nan]]), mix=True), ValueError,
     r"samples\[1, 1\] is NaN"),
    ("dtype disagrees", lambda: pelorin.encode(np.zeros(56), dtype="int16"), TypeError, "float64, but dtype says"),
    ("dtype int64", lambda: pelorin.encode(ZEROS, dtype="int64"), ValueError, "dtype must be int16, int32"),
    ("dtype number", lambda: pelorin.encode(ZEROS, dtype=5), TypeError, "dtype must be None, 'int16'"),
    # channels
    ("no channel chosen", lambda: pelorin.encode(STEREO), ValueError, r"2 channels .*channel=N \(1 to 2\).*mix=True"),
    ("channels as rows", lambda: pelorin.encode(STEREO.T), ValueError, r"56 channels.*pass samples\.T"),
    ("no channels", lambda: pelorin.encode(np.zeros((56, 0), np.int16)), ValueError, r"no channels \(shape \(56, 0\)\)"),
    ("channel missing", lambda: pelorin.encode(STEREO, channel=3), ValueError, "has no channel 3, only 2"),
    ("channel of mono", lambda: pelorin.encode(ZEROS, channel=2), ValueError, "has no channel 2, only 1"),
    ("channel 0", lambda: pelorin.encode(STEREO, channel=0), ValueError, "channel must be a channel number from 1 to 65535, not 0"),
    ("channel float", lambda: pelorin.encode(STEREO, channel=1.0), TypeError, "channel must be .*not 1.0"),
    ("channel and mix", lambda: pelorin.encode(STEREO, channel=1, mix=True), ValueError, "exclude each other"),
    ("mix text", lambda: pelorin.encode(STEREO, mix="yes"), TypeError, "mix must be True or False"),
    # decode and info
    ("unknown keyword", lambda: pelorin.decode(BIG_FRAMES, rate=44100), TypeError, "unexpected keyword .*'rate'"),
    ("frames text", lambda: pelorin.decode("frames"), TypeError, "frames must be bytes, .*not 'frames'"),
    ("frames int16", lambda: pelorin.decode(np.frombuffer(FRAMES, np.int16)), TypeError,
     r"not an array of int16 .*frames\.tobytes\(\)"),
    ("frames strided", lambda: pelorin.decode(np.frombuffer(FRAMES * 2, np.uint8)[::2]), TypeError, "strided"),
    ("frames memoryview of int16", lambda: pelorin.decode(memoryview(np.zeros(8, np.int16))), TypeError,
     r"not a memoryview of 2-byte items \('h'\); pass its bytes, e\.g\. frames\.cast\('B'\) or bytes\(frames\)$"),
    ("frames memoryview 2-D", lambda: pelorin.decode(memoryview(bytes(8)).cast("B", (2, 4))), TypeError,
     r"not a memoryview of shape \(2, 4\) of 1-byte items"),
    ("decode dtype int32", lambda: pelorin.decode(FRAMES, dtype="int32"), ValueError, "dtype must be 'int16'"),
    ("decode dtype None", lambda: pelorin.decode(FRAMES, dtype=None), TypeError, "dtype must be .*not None"),
    ("bad frame", lambda: pelorin.decode(bytes([0x0D, 0]) + bytes(14)), ValueError, r"shift above 12 \(it is 13\)"),
    ("cut short", lambda: pelorin.decode(bytes(16 * 3 + 5)), ValueError, "cut short: 5 bytes after frame 3"),
    ("rate float", lambda: pelorin.info(BIG_FRAMES, rate=44100.0), TypeError, "rate must be .*not 44100.0"),
    ("rate 0", lambda: pelorin.info(FRAMES, rate=0), ValueError, "rate must be a sample rate in Hz from 3000 to 768000, not 0"),
    ("rate past the highest", lambda: pelorin.info(BIG_FRAMES, rate=2**31), ValueError, f"from 3000 to 768000, not {2**31}"),
    ("info frames", lambda: pelorin.info([1, 2]), TypeError, "frames must be bytes"),
    # Encoder
    ("Encoder quality", lambda: pelorin.Encoder(quality=None), TypeError, "quality must be"),
    ("Encoder kinds", lambda: pelorin.Encoder(kinds={0: "1"}), TypeError, "kind of block 0"),
    ("Encoder chunk", lambda: pelorin.Encoder().encode("abc"), TypeError, "chunk must be an array"),
    ("Encoder channels change", lambda: encoder_fed_stereo().encode(np.zeros((28, 3), np.int16)), ValueError,
     "chunk has 3 channels, the stream's earlier chunks 2"),
    ("Encoder unknown keyword", lambda: pelorin.Encoder(rate=8000), TypeError, "unexpected keyword .*'rate'"),
    # jobs, length and the file helpers
    ("jobs 0", lambda: pelorin.encode(ZEROS, jobs=0), ValueError, "jobs must be a number of threads from 1 to 1024, not 0"),
    ("jobs huge", lambda: pelorin.Encoder(jobs=2**40), ValueError, f"jobs must be a number of threads from 1 to 1024, not {2**40}"),
    ("jobs float", lambda: pelorin.encode(ZEROS, jobs=2.0), TypeError, "jobs must be None .*not 2.0"),
    ("length negative", lambda: pelorin.decode(FRAMES, length=-1), ValueError, "length must be .*from 0, not -1"),
    ("length huge", lambda: pelorin.decode(BIG_FRAMES, length=2**64), ValueError, "length must be .*from 0"),
    ("length text", lambda: pelorin.decode(FRAMES, length="56"), TypeError, "length must be None or .*not '56'"),
    ("length past the frames", lambda: pelorin.decode(FRAMES, length=57), ValueError,
     r"length is 57, but the frames decode to 56 samples: .*last block \(29 to 56\)"),
    ("length before the last block", lambda: pelorin.decode(FRAMES, length=28), ValueError, "length is 28, but"),
    ("write path bytes", lambda: pelorin.write(b"x.frames", ZEROS, 8000), TypeError, "path must be a file name"),
    ("write path None", lambda: pelorin.write(None, ZEROS, 8000), TypeError, "path must be a file name .*not None"),
    ("write to standard output", lambda: pelorin.write("-", ZEROS, 8000), ValueError, "path must name a file, not '-'"),
    ("write without rate", lambda: pelorin.write("x.frames", ZEROS, None), TypeError, "rate must be a whole number"),
    ("write rate 0", lambda: pelorin.write("x.frames", ZEROS, 0), ValueError, "rate must be .* from 3000 to 768000, not 0"),
    ("write manifest text", lambda: pelorin.write("x.frames", ZEROS, 8000, manifest="no"), TypeError,
     "manifest must be True or False"),
    ("write samples", lambda: pelorin.write("x.frames", STEREO, 8000), ValueError, "2 channels"),
    ("read path int", lambda: pelorin.read(3), TypeError, "path must be a file name .*not 3"),
    ("read rate float", lambda: pelorin.read("x.frames", rate=8000.0), TypeError, "rate must be .*not 8000.0"),
    ("read dtype", lambda: pelorin.read("x.frames", dtype="int32"), ValueError, "dtype must be 'int16'"),
    ("blocks source", lambda: pelorin.blocks(5), TypeError, "source must be a frame file's name .*or frames"),
    ("blocks blocksize 0", lambda: pelorin.blocks(FRAMES, 0), ValueError, "blocksize must be 1 to .*not 0"),
    ("blocks blocksize huge", lambda: pelorin.blocks(FRAMES, 2**40), ValueError, "blocksize must be 1 to"),
    ("blocks dtype", lambda: pelorin.blocks(FRAMES, dtype=np.int8), ValueError, "dtype must be 'int16'"),
]


@pytest.mark.parametrize("call, error, words", [case[1:] for case in CASES], ids=[case[0] for case in CASES])
def test_a_wrong_argument_gets_a_short_message_naming_it(call, error, words):
    with pytest.raises(error, match=words) as raised:
        call()
    assert len(str(raised.value)) < 300
    assert "incompatible function arguments" not in str(raised.value)



def test_a_quality_is_read_in_any_case_as_the_command_reads_it():
    tone = (np.sin(np.arange(280) / 7) * 9000).astype(np.int16)
    for quality in ("reference", "high", "max"):
        frames = pelorin.encode(tone, quality=quality)
        assert pelorin.encode(tone, quality=quality.upper()) == frames
        assert pelorin.encode(tone, quality=quality.capitalize()) == frames
