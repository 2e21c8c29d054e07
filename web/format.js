// Facts of the frame format and of the library's streaming calls, as
// pelorin.h gives them (PELORIN_BLOCK_SAMPLES, PELORIN_FRAME_BYTES,
// PELORIN_QUALITY_MAX_HELD_BLOCKS, PELORIN_QUALITY_SEGMENT_BLOCKS and
// PELORIN_QUALITY_SEGMENT_LEAD_BLOCKS), in one place for the page.
export const blockSamples = 28;
export const frameBytes = 16;
export const maxHeldBlocks = 16; // frames the max setting may still hold back at a flush
// A sound longer than one segment is encoded at max segment by segment, each
// segment after a lead-in of the blocks before it.
export const segmentBlocks = 16384;
export const segmentLeadBlocks = 32;
