// The login captcha picture: a 100 × 29 canvas with noise lines and dots
// under four tilted characters.
export const CAPTCHA_WIDTH = 100
export const CAPTCHA_HEIGHT = 29

function between(random: () => number, min: number, max: number): number {
  return Math.floor(random() * (max - min + 1)) + min
}

function colour(random: () => number, min: number, max: number): string {
  return `rgb(${between(random, min, max)},${between(random, min, max)},${between(random, min, max)})`
}

export function drawCaptcha(ctx: CanvasRenderingContext2D, code: string, random: () => number = Math.random): void {
  const w = CAPTCHA_WIDTH
  const h = CAPTCHA_HEIGHT
  ctx.clearRect(0, 0, w, h)
  ctx.fillStyle = '#ffffff'
  ctx.fillRect(0, 0, w, h)
  for (let i = 0; i < 5; i++) {
    ctx.strokeStyle = colour(random, 100, 199)
    ctx.beginPath()
    ctx.moveTo(random() * w, random() * h)
    ctx.lineTo(random() * w, random() * h)
    ctx.stroke()
  }
  for (let i = 0; i < 30; i++) {
    ctx.fillStyle = colour(random, 0, 254)
    ctx.beginPath()
    ctx.arc(random() * w, random() * h, random() * 2, 0, 2 * Math.PI)
    ctx.fill()
  }
  ctx.font = `${Math.floor(h * 0.8)}px Arial`
  ctx.textBaseline = 'middle'
  for (let i = 0; i < code.length; i++) {
    const x = (w / 5) * (i + 1)
    const angle = (random() * 2 - 1) * 0.2
    ctx.save()
    ctx.fillStyle = colour(random, 50, 149)
    ctx.translate(x, h / 2)
    ctx.rotate(angle)
    ctx.fillText(code[i]!, 0, 0)
    ctx.restore()
  }
}
