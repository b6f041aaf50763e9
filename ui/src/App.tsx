// The application root; its start-up sequence and layout grow here.
export default function App() {
  return <div className="h-full bg-background text-foreground">VyR Launcher</div>;
}
