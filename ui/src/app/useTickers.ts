import { onScopeDispose } from 'vue'
import { createTickerSet, type TickerSet } from '../lib/ticker'

// The elapsed-time tickers of one composable, stopped when its scope ends, so
// no interval outlives the page part that started it.
export function useTickers(): TickerSet {
  const tickers = createTickerSet()
  onScopeDispose(tickers.stopAll)
  return tickers
}
