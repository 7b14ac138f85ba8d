// A file name cut for a narrow column: the head gives way (an ellipsis in
// the middle of the name) while the tail, the end of the stem with the
// extension, stays whole. Names that start alike ("corrupt.png",
// "corrupt2.png") differ at their end, so the end is what must show.

// Characters of the stem kept before the extension.
export const TAIL_STEM_CHARS = 4
// A longer "extension" is part of the name, not a type.
const MAX_EXTENSION_CHARS = 8

export interface NameParts {
  head: string
  tail: string
}

// Splits by characters (code points), never inside a surrogate pair.
export function splitFileName(name: string, tailStemChars = TAIL_STEM_CHARS): NameParts {
  const chars = [...name]
  const dot = chars.lastIndexOf('.')
  const hasExtension = dot > 0 && chars.length - dot <= MAX_EXTENSION_CHARS + 1
  const stemEnd = hasExtension ? dot : chars.length
  const cut = Math.max(0, stemEnd - tailStemChars)
  return { head: chars.slice(0, cut).join(''), tail: chars.slice(cut).join('') }
}
