// How a row's status word is shown: its label, badge and progress-bar classes,
// looked up in a part's own table.

export interface StatusView {
  label: string
  badge: string
  bar: string
}

export type StatusViews = Readonly<Record<string, StatusView>>

// A status the table does not name is shown as it is, with the caller's
// classes. The own-property check keeps a status named like an object member
// ("constructor", "toString") from finding the prototype's entry.
export function lookupStatusView(views: StatusViews, status: string, unknown: Omit<StatusView, 'label'>): StatusView {
  return Object.prototype.hasOwnProperty.call(views, status) ? views[status] : { label: status, ...unknown }
}
