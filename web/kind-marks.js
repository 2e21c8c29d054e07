// Block kinds as the pelorin command takes them with --kind BLOCK:KIND:
// BLOCK counts from 0 or is "last", KIND is 0 to 4; blocks no mark names get
// kind 0, and two different kinds for one block are refused.

// Marks from text such as "0:1, last:4": a list of { block, kind } with block
// null for the last block. Throws an Error whose message names the bad mark.
export function parseKindMarks(text) {
  const marks = [];
  for (const item of text.split(/[\s,]+/).filter(Boolean)) {
    const match = /^(\d+|last):(\d+)$/.exec(item);
    if (!match) throw new Error(`kind mark ${item}: expected BLOCK:KIND, for example 0:1 or last:4`);
    const kind = Number(match[2]);
    if (kind > 4) throw new Error(`kind mark ${item}: KIND must be 0 to 4`);
    marks.push({ block: match[1] === 'last' ? null : Number(match[1]), kind });
  }
  return marks;
}

// A mark the page adds itself (the repeated section's) carries its own name.
const markText = (mark) => mark.label ?? `${mark.block ?? 'last'}:${mark.kind}`;

// The kind of each of blockCount blocks, as an Int16Array. Throws an Error
// naming the block when two marks give it different kinds.
export function kindOfEachBlock(marks, blockCount) {
  const kinds = new Int16Array(blockCount);
  const markOf = new Map();
  for (const mark of marks) {
    if (blockCount === 0) throw new Error('a kind mark names a block, but the sound has no samples');
    const block = mark.block ?? blockCount - 1;
    if (block >= blockCount) {
      throw new Error(`a kind mark names block ${block}, but the sound has ${blockCount} blocks (0 to ${blockCount - 1})`);
    }
    const earlier = markOf.get(block);
    if (earlier && earlier.kind !== mark.kind) {
      throw new Error(`block ${block} is given two kinds, by ${markText(earlier)} and ${markText(mark)}; give each block one kind`);
    }
    markOf.set(block, mark);
    kinds[block] = mark.kind;
  }
  return kinds;
}

// The marks as command-line options, in the order given.
export function kindOptions(marks) {
  return marks.map((mark) => `--kind ${mark.block ?? 'last'}:${mark.kind}`);
}
